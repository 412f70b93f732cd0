/*
 * Turns verification reports into JSON in two forms: text streamed through a TextWriter, and
 * nlohmann values that callers can place in a larger object. Each form is built from small entry
 * writers up to the signature and then the report. The two paths repeat the same keys and the same
 * choices between null and a missing key, so a field added to one needs its counterpart in the
 * other. Enumerations are written by name, so renumbering them does not change the output.
 */
#include "verify/report_json.h"

#include <string>

#include "verify/report_names.h"
#include "verify/warning_json.h"

namespace dravik_qes_core::verify {
namespace {

using nlohmann::json;
namespace jt = ::dravik_qes_core::json;

// The key is written even without a text, so a reader finds null rather than a missing entry.
void text_or_null(jt::TextWriter& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

template <class E>
void name_entry(jt::TextWriter& w, std::string_view key, E value) {
  w.key(key);
  w.string(enum_name(value));
}

void bool_entry(jt::TextWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

void signed_or_null(jt::TextWriter& w, std::string_view key, std::optional<std::int64_t> n) {
  w.key(key);
  if (n) {
    w.signed_number(*n);
  } else {
    w.null();
  }
}

// Names and notes can carry bytes that are not UTF-8, on which nlohmann's dump throws by default,
// so text goes through valid_text before it becomes a value.
json text_value(std::string_view text) { return json(jt::valid_text(text)); }

// The null is wrapped in json because both branches of the conditional need a common type.
json text_or_null_value(const std::optional<std::string>& text) { return text ? text_value(*text) : json(nullptr); }

template <class E>
json name_value(E value) {
  return json(std::string(enum_name(value)));
}

}  // namespace

// Text form.

void serialize_assurance(jt::TextWriter& w, std::string_view key, Assurance assurance) {
  name_entry(w, key, assurance);
}

void serialize_revocation_status(jt::TextWriter& w, std::string_view key,
                                 RevocationStatus status) {
  name_entry(w, key, status);
}

void serialize_file_kind(jt::TextWriter& w, std::string_view key, FileKind kind) {
  name_entry(w, key, kind);
}

void serialize_verdict_tr(jt::TextWriter& w, VerdictTr verdict) { w.string(enum_name(verdict)); }

// The key is a parameter because the process state uses this writer for "overall_floor" too, where
// a missing floor has to appear as null.
void serialize_verdict_field(jt::TextWriter& w, std::string_view key,
                             std::optional<VerdictTr> verdict) {
  w.key(key);
  if (verdict) {
    serialize_verdict_tr(w, *verdict);
  } else {
    w.null();
  }
}

// There are two levels of absence: no anchor writes null for the entry, while an anchor without a
// source writes an object whose "source" is null. The calls in serialize_signature_report are
// guarded, so there a missing anchor leaves the key out instead.
void serialize_trust_anchor_ref(jt::TextWriter& w, std::string_view key,
                                const std::optional<trust::TrustAnchorRef>& anchor) {
  w.key(key);
  if (!anchor) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("sha256");
  w.string(anchor->sha256);
  w.key("source");
  if (anchor->source) {
    w.string(enum_name(*anchor->source));
  } else {
    w.null();
  }
  w.end_object();
}

void serialize_revocation_time_conflict(jt::TextWriter& w, bool conflict) {
  bool_entry(w, "revocation_time_conflict", conflict);
}

// These entries go straight into the open signature object, not into one of their own.
// revocation_status_serialize is the value-form counterpart and must keep the same five keys.
void serialize_revocation_part(jt::TextWriter& w, const SignatureReport& s) {
  name_entry(w, "revocation_source", s.revocation_source);
  signed_or_null(w, "revocation_checked_at", s.revocation_checked_at);
  signed_or_null(w, "revocation_response_at", s.revocation_response_at);
  w.key("revocation_unchecked_reason");
  if (s.revocation_unchecked_reason) {
    w.string(enum_name(*s.revocation_unchecked_reason));
  } else {
    w.null();
  }
  serialize_revocation_time_conflict(w, s.revocation_time_conflict);
}

// Absent values follow two rules: names, note and timestamp are written as null, while anchor,
// content, ca_revocation and parent_index are left out. The online-eligibility flags, `qualified`
// and `verifies_and_binds` are not written here, so a report read back from this JSON lacks them.
void serialize_signature_report(jt::TextWriter& w, const SignatureReport& s) {
  w.begin_object();
  name_entry(w, "kind", s.kind);
  w.key("verdict");
  serialize_verdict_tr(w, s.verdict);
  serialize_assurance(w, "assurance", s.assurance);
  name_entry(w, "indication", s.indication);
  name_entry(w, "sub_indication", s.sub_indication);
  name_entry(w, "level", s.level);
  name_entry(w, "class", s.signature_class);
  text_or_null(w, "signer_cn", s.signer_cn);
  text_or_null(w, "issuer_cn", s.issuer_cn);
  w.key("serial_masked");
  w.string(s.serial_masked);
  bool_entry(w, "trusted", s.trusted);
  if (s.anchor) serialize_trust_anchor_ref(w, "anchor", s.anchor);
  bool_entry(w, "modified_after_signing", s.modified_after_signing);
  name_entry(w, "post_sign_revision", s.post_sign_revision);
  bool_entry(w, "integrity_evaluated", s.integrity_evaluated);
  if (s.content) {
    w.key("content");
    w.begin_object();
    text_or_null(w, "declared_mime", s.content->declared_mime);
    serialize_file_kind(w, "sniffed_type", s.content->sniffed_type);
    w.key("mime_match");
    // Three outcomes are kept apart: a match, a mismatch, and null when no comparison result
    // exists.
    if (s.content->mime_match) {
      w.boolean(*s.content->mime_match);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.key("timestamp");
  if (s.timestamp) {
    const TimestampInfo& t = *s.timestamp;
    w.begin_object();
    w.key("gen_time");
    w.string(t.gen_time);
    w.key("policy_oid");
    w.string(t.policy_oid);
    bool_entry(w, "imprint_binds_signature", t.imprint_binds_signature);
    bool_entry(w, "imprint_algorithm_supported", t.imprint_algorithm_supported);
    // This is the final status, with the authority's revocation weighed in. Neither token_status
    // nor tsa_revocation_confirmed is written; the latter travels as timestamp_poe in the process
    // state.
    name_entry(w, "status", t.status);
    signed_or_null(w, "poe_unix", t.poe_unix);
    if (t.anchor) serialize_trust_anchor_ref(w, "anchor", t.anchor);
    w.end_object();
  } else {
    w.null();
  }
  serialize_revocation_status(w, "revocation_status", s.revocation_status);
  // Both counts are written even when they are zero.
  w.key("revocation_ignored");
  w.begin_object();
  w.key("crl");
  w.unsigned_number(s.revocation_ignored.crl);
  w.key("ocsp");
  w.unsigned_number(s.revocation_ignored.ocsp);
  w.end_object();
  serialize_revocation_part(w, s);
  if (s.ca_revocation) {
    w.key("ca_revocation");
    w.begin_object();
    serialize_revocation_status(w, "status", s.ca_revocation->status);
    text_or_null(w, "subject_cn", s.ca_revocation->subject_cn);
    w.end_object();
  }
  text_or_null(w, "note", s.note);
  serialize_warnings(w, s.warnings);
  if (s.parent_index) {
    w.key("parent_index");
    w.unsigned_number(*s.parent_index);
  }
  // Parallel is the default and is not written, so a missing "relation" stands for it.
  if (s.relation != SignatureRelation::Parallel) name_entry(w, "relation", s.relation);
  w.end_object();
}

namespace {

// Writes the bare object without a key, which lets it serve both as an entry of an open object and
// as a whole document.
void write_report_object(jt::TextWriter& w, const VerifyReport& r) {
  w.begin_object();
  w.key("signature_count");
  // The count comes from its own field, not from the list: outcome_new takes it as a separate
  // argument, so it can differ from the number of entries below.
  w.unsigned_number(r.signature_count);
  w.key("signatures");
  w.begin_array();
  for (const auto& s : r.signatures) serialize_signature_report(w, s);
  w.end_array();
  text_or_null(w, "note", r.note);
  serialize_assurance(w, "assurance", r.assurance);
  // The key appears just for a true value; its absence means false.
  if (r.unverifiable) bool_entry(w, "unverifiable", true);
  // A report without an overall verdict has no "overall" key, so the null branch of the field
  // writer is not reached from here. The floor is not part of this JSON; it travels in the process
  // state.
  if (r.overall) serialize_verdict_field(w, "overall", r.overall);
  w.end_object();
}

}  // namespace

// The caller must have an object open, since this starts with a key.
void serialize_verify_report(jt::TextWriter& w, const VerifyReport& report) {
  w.key("report");
  write_report_object(w, report);
}

std::string verify_report_text(const VerifyReport& report) {
  std::string out;
  // The writer fills `out` as the calls below run, so the string is complete once
  // write_report_object returns.
  jt::TextWriter w(out);
  write_report_object(w, report);
  return out;
}

// Value form.

void overall_value(json& object, VerdictTr verdict) { object["overall"] = verdict_tr_value(verdict); }
json verdict_tr_value(VerdictTr verdict) { return name_value(verdict); }
json simple_verdict_value(SimpleVerdict verdict) { return name_value(verdict); }
// This "verdict" holds a SimpleVerdict name, whereas signature_value stores a VerdictTr name under
// the same key in its own object.
void verdict_entry_value(json& object, SimpleVerdict verdict) { object["verdict"] = simple_verdict_value(verdict); }
void assurance_value(json& object, Assurance assurance) { object["assurance"] = name_value(assurance); }
void revocation_status_value(json& object, std::string_view key, RevocationStatus status) {
  object[std::string(key)] = name_value(status);
}
void file_kind_value(json& object, std::string_view key, FileKind kind) { object[std::string(key)] = name_value(kind); }
void authority_status_value(json& object, TimestampStatus status) { object["status"] = name_value(status); }
void signature_class_value(json& object, SignatureClass signature_class) {
  object["class"] = name_value(signature_class);
}
void post_sign_revision_value(json& object, PostSignRevision revision) {
  object["post_sign_revision"] = name_value(revision);
}
// Null stands for a token time that did not parse; a time of 0 is still written as a number.
void poe_unix_value(json& object, std::optional<std::int64_t> poe_unix) {
  object["poe_unix"] = poe_unix ? json(*poe_unix) : json(nullptr);
}
void count_entry_value(json& object, std::string_view key, std::uint64_t count) { object[std::string(key)] = count; }
void string_entry_value(json& object, std::string_view key, std::string_view text) {
  object[std::string(key)] = text_value(text);
}

// Follows the same two levels of absence as serialize_trust_anchor_ref: null for no anchor, and a
// null "source" inside the object for an anchor without one.
void trust_anchor_ref_value(json& object, std::string_view key, const std::optional<trust::TrustAnchorRef>& anchor) {
  if (!anchor) {
    object[std::string(key)] = nullptr;
    return;
  }
  json a = json::object();
  string_entry_value(a, "sha256", anchor->sha256);
  a["source"] = anchor->source ? name_value(*anchor->source) : json(nullptr);
  object[std::string(key)] = std::move(a);
}

// A signature without a timestamp still gets the key, as null. Otherwise the object is built on
// its own and moved in once complete.
void timestamp_info_value(json& object, const std::optional<TimestampInfo>& timestamp) {
  if (!timestamp) {
    object["timestamp"] = nullptr;
    return;
  }
  json t = json::object();
  string_entry_value(t, "gen_time", timestamp->gen_time);
  string_entry_value(t, "policy_oid", timestamp->policy_oid);
  t["imprint_binds_signature"] = timestamp->imprint_binds_signature;
  t["imprint_algorithm_supported"] = timestamp->imprint_algorithm_supported;
  authority_status_value(t, timestamp->status);
  poe_unix_value(t, timestamp->poe_unix);
  if (timestamp->anchor) trust_anchor_ref_value(t, "anchor", timestamp->anchor);
  object["timestamp"] = std::move(t);
}

// The caller decides whether the entry exists at all: signature_value calls this when a content
// check was made, and leaves the key out otherwise.
void content_check_value(json& object, const ContentCheck& content) {
  json c = json::object();
  c["declared_mime"] = text_or_null_value(content.declared_mime);
  file_kind_value(c, "sniffed_type", content.sniffed_type);
  c["mime_match"] = content.mime_match ? json(*content.mime_match) : json(nullptr);
  object["content"] = std::move(c);
}

void ca_revocation_value(json& object, const CaRevocation& ca) {
  json c = json::object();
  revocation_status_value(c, "status", ca.status);
  c["subject_cn"] = text_or_null_value(ca.subject_cn);
  object["ca_revocation"] = std::move(c);
}

void revocation_ignored_value(json& object, const RevocationIgnored& ignored) {
  json r = json::object();
  count_entry_value(r, "crl", ignored.crl);
  count_entry_value(r, "ocsp", ignored.ocsp);
  object["revocation_ignored"] = std::move(r);
}

// Despite the name, this writes the link to a parent signature and the relation, not the trust
// anchor. A parent index of 0 is written too, since the test is whether the value is set.
void anchor_info_value(json& object, const SignatureReport& s) {
  if (s.parent_index) count_entry_value(object, "parent_index", *s.parent_index);
  if (s.relation != SignatureRelation::Parallel) object["relation"] = name_value(s.relation);
}

// Adds the five entries about how the revocation answer was obtained. The status itself is a
// separate entry that signature_value writes through revocation_status_value.
void revocation_status_serialize(const SignatureReport& s, json& object) {
  object["revocation_source"] = name_value(s.revocation_source);
  // A time that was not recorded becomes null and not 0, which would read as a real moment in
  // 1970.
  object["revocation_checked_at"] = s.revocation_checked_at ? json(*s.revocation_checked_at) : json(nullptr);
  object["revocation_response_at"] = s.revocation_response_at ? json(*s.revocation_response_at) : json(nullptr);
  object["revocation_unchecked_reason"] =
      s.revocation_unchecked_reason ? name_value(*s.revocation_unchecked_reason) : json(nullptr);
  object["revocation_time_conflict"] = s.revocation_time_conflict;
}

// Builds the value form of one signature with the keys of serialize_signature_report. nlohmann's
// default object sorts its keys, so the order of these lines does not show in the output, unlike
// in the text form, where keys come out in call order.
json signature_value(const SignatureReport& s) {
  json o = json::object();
  o["kind"] = name_value(s.kind);
  o["verdict"] = verdict_tr_value(s.verdict);
  assurance_value(o, s.assurance);
  o["indication"] = name_value(s.indication);
  o["sub_indication"] = name_value(s.sub_indication);
  o["level"] = name_value(s.level);
  signature_class_value(o, s.signature_class);
  o["signer_cn"] = text_or_null_value(s.signer_cn);
  o["issuer_cn"] = text_or_null_value(s.issuer_cn);
  string_entry_value(o, "serial_masked", s.serial_masked);
  o["trusted"] = s.trusted;
  if (s.anchor) trust_anchor_ref_value(o, "anchor", s.anchor);
  o["modified_after_signing"] = s.modified_after_signing;
  post_sign_revision_value(o, s.post_sign_revision);
  o["integrity_evaluated"] = s.integrity_evaluated;
  if (s.content) content_check_value(o, *s.content);
  timestamp_info_value(o, s.timestamp);
  revocation_status_value(o, "revocation_status", s.revocation_status);
  revocation_ignored_value(o, s.revocation_ignored);
  revocation_status_serialize(s, o);
  if (s.ca_revocation) ca_revocation_value(o, *s.ca_revocation);
  o["note"] = text_or_null_value(s.note);
  // An empty warning list adds no entry.
  if (!s.warnings.empty()) warnings_value(o, s.warnings);
  anchor_info_value(o, s);
  return o;
}

// The value-form counterpart of write_report_object. Signatures keep their order in the array,
// which matters because parent_index refers to a signature by number.
json verify_report_value(const VerifyReport& r) {
  json o = json::object();
  count_entry_value(o, "signature_count", r.signature_count);
  json list = json::array();
  for (const auto& s : r.signatures) list.push_back(signature_value(s));
  o["signatures"] = std::move(list);
  o["note"] = text_or_null_value(r.note);
  assurance_value(o, r.assurance);
  if (r.unverifiable) o["unverifiable"] = true;
  if (r.overall) overall_value(o, *r.overall);
  return o;
}

// A null pointer means there is no report, and the key is then written as null. A value already
// stored under the key is replaced.
void signature_report_value(json& object, std::string_view key, const VerifyReport* report) {
  object[std::string(key)] = report ? verify_report_value(*report) : json(nullptr);
}

}  // namespace dravik_qes_core::verify
