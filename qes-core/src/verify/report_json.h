// The JSON writers of the verification report: the text form, appended entry by entry to the caller's
// buffer in the key order of the records, and the value form (nlohmann::json, whose objects keep their keys
// sorted by bytes) with the same keys, values and omissions. Neither fails on any record content.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/text_writer.h"
#include "trust/anchors.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

// Text form.
// The entry "report" with the report object, inside the caller's open object.
void serialize_verify_report(json::TextWriter& writer, const VerifyReport& report);
// One signature object (a value: in an array or after a key).
void serialize_signature_report(json::TextWriter& writer, const SignatureReport& signature);
// The entry `key` with the anchor object, or null for none.
void serialize_trust_anchor_ref(json::TextWriter& writer, std::string_view key,
                                const std::optional<trust::TrustAnchorRef>& anchor);
void serialize_assurance(json::TextWriter& writer, std::string_view key, Assurance assurance);
void serialize_revocation_status(json::TextWriter& writer, std::string_view key, RevocationStatus status);
void serialize_file_kind(json::TextWriter& writer, std::string_view key, FileKind kind);
// The verdict's name as a bare string value.
void serialize_verdict_tr(json::TextWriter& writer, VerdictTr verdict);
// The entry `key` with the verdict's name, or null for none ("overall", "overall_floor").
void serialize_verdict_field(json::TextWriter& writer, std::string_view key, std::optional<VerdictTr> verdict);
// The five entries of the signer's revocation part, from "revocation_source" to "revocation_time_conflict".
void serialize_revocation_part(json::TextWriter& writer, const SignatureReport& signature);
void serialize_revocation_time_conflict(json::TextWriter& writer, bool conflict);

// The whole report as JSON text, the object alone (no "report" key).
std::string verify_report_text(const VerifyReport& report);

// Value form.
// The entry `key` with the report object, or null when there is no report ("zozo", "muhur", "paraf").
void signature_report_value(nlohmann::json& object, std::string_view key, const VerifyReport* report);
// The report object alone.
nlohmann::json verify_report_value(const VerifyReport& report);
// One signature object.
nlohmann::json signature_value(const SignatureReport& signature);
// The five revocation-part entries, the same as the text form writes.
void revocation_status_serialize(const SignatureReport& signature, nlohmann::json& object);

void overall_value(nlohmann::json& object, VerdictTr verdict);
nlohmann::json verdict_tr_value(VerdictTr verdict);
nlohmann::json simple_verdict_value(SimpleVerdict verdict);
void verdict_entry_value(nlohmann::json& object, SimpleVerdict verdict);
void assurance_value(nlohmann::json& object, Assurance assurance);
void revocation_status_value(nlohmann::json& object, std::string_view key, RevocationStatus status);
void file_kind_value(nlohmann::json& object, std::string_view key, FileKind kind);
void authority_status_value(nlohmann::json& object, TimestampStatus status);
void signature_class_value(nlohmann::json& object, SignatureClass signature_class);
void post_sign_revision_value(nlohmann::json& object, PostSignRevision revision);
void trust_anchor_ref_value(nlohmann::json& object, std::string_view key,
                            const std::optional<trust::TrustAnchorRef>& anchor);
void timestamp_info_value(nlohmann::json& object, const std::optional<TimestampInfo>& timestamp);
void content_check_value(nlohmann::json& object, const ContentCheck& content);
void ca_revocation_value(nlohmann::json& object, const CaRevocation& ca);
void revocation_ignored_value(nlohmann::json& object, const RevocationIgnored& ignored);
// "parent_index" and "relation", each only where the text form writes it.
void anchor_info_value(nlohmann::json& object, const SignatureReport& signature);
void poe_unix_value(nlohmann::json& object, std::optional<std::int64_t> poe_unix);
void count_entry_value(nlohmann::json& object, std::string_view key, std::uint64_t count);
// Text that is not valid UTF-8 is stored with U+FFFD, as the text form writes it.
void string_entry_value(nlohmann::json& object, std::string_view key, std::string_view text);

}  // namespace dravik_qes_core::verify
