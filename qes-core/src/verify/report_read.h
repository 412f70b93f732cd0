// The JSON readers of the verification report: keys in any order, a name given twice refused (by the
// cursor, for every object), a missing required key refused naming it, defaults for the optional ones, and
// no partial record on any refusal. Errors carry the path of the failing member and its byte offset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/cursor.h"
#include "trust/anchors.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

// Members of a signature object that its reader did not claim, in reading order.
using LeftoverEntries = std::vector<std::pair<std::string, json::Held>>;

// A report object (or the positional array of its values in text-form order) at the cursor.
json::Read<VerifyReport> deserialize_verify_report(json::Cursor& cursor);
// A whole text holding one report and nothing after it.
json::Read<VerifyReport> read_verify_report_text(std::string_view text);

// One signature object; an array is refused.
json::Read<SignatureReport> deserialize_signature_report(json::Cursor& cursor);
// The "signatures" array, each element read as above; the first failing element fails the read.
json::Read<std::vector<SignatureReport>> read_signature_list(json::Cursor& cursor);

// null gives none; else an object with "sha256" (required) and "source" (a name, null or absent), or the
// two-element array of them.
json::Read<std::optional<trust::TrustAnchorRef>> deserialize_trust_anchor_ref(json::Cursor& cursor);

// Claims the five revocation-part entries from `entries` into `signature`, leaving the rest; a missing entry
// takes its default (source NONE, no times, no reason, no conflict).
json::Read<void> revocation_status_deserialize(LeftoverEntries& entries, SignatureReport& signature);

enum class AnchorInfoField : std::uint8_t { ParentIndex, Relation, None };
// Which AnchorInfo field a left-over key is.
AnchorInfoField anchor_info_field(std::string_view key);
// "parent_index" (non-negative integer or null) and "relation" (a relation name) from the left-over entries;
// missing ones give none and PARALLEL, other entries are ignored.
json::Read<void> deserialize_anchor_info(const LeftoverEntries& entries, SignatureReport& signature);

}  // namespace dravik_qes_core::verify
