/*
 * Rebuilds verification reports from JSON by walking a cursor over the text once and filling the
 * records member by member. A report may be an object or a positional array; both lead to the
 * signature list, whose elements pass through deserialize_signature_report and on to the
 * timestamp, content, revocation and anchor readers. Members a signature does not recognise are
 * held until its object ends, then offered to the revocation part and after that to the anchor
 * info. Errors are returned as values and gather keys and indexes as they pass outwards, so an
 * inner reader reports its fault without knowing where it sits.
 */
#include "verify/report_read.h"

#include <array>
#include <cstddef>

#include "json/describe.h"
#include "json/record_read.h"
#include "verify/report_names.h"
#include "verify/warning_json.h"

namespace dravik_qes_core::verify {
namespace {

using json::Cursor;
using json::Held;
using json::Read;
using json::ReadError;

// Reads the value of the current member `key` (a std::optional<std::string> in scope) into `target`; a
// refusal leaves with the member's name prefixed to its path.
#define DRAVIK_READ_MEMBER(target, expr)                                            \
  do {                                                                              \
    auto read_ = (expr);                                                            \
    if (!read_) return std::unexpected(std::move(read_.error()).in_key(**key));     \
    target = std::move(*read_);                                                     \
  } while (false)

// For steps whose result carries nothing to keep. The error passes on with its path as it is, so
// where a key or index belongs in the path the caller has to add it.
#define DRAVIK_TRY(expr)                                                            \
  do {                                                                              \
    auto try_ = (expr);                                                             \
    if (!try_) return std::unexpected(std::move(try_.error()));                     \
  } while (false)

// The path is left empty because the absent key has no place of its own; `at` is the offset of the
// record that lacks it, and enclosing readers put their keys and indexes in front.
std::unexpected<ReadError> missing(std::string_view name, std::size_t at) {
  return std::unexpected(ReadError{json::missing_field_text(name), {}, at});
}

// Takes a value already held, since the message describes what was found and the error points at
// that value's own offset, not at the cursor, which has moved past it.
std::unexpected<ReadError> wrong_type(const Held& held, std::string_view expected) {
  return std::unexpected(ReadError{json::invalid_type_text(held.value, expected), {}, held.offset});
}

// The value is taken whole by hold() before its type is looked at, so malformed JSON is reported
// ahead of a wrong type. The scalar readers below work in the same two steps.
Read<std::string> read_string(Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_string(std::move(*held));
}

// Null is a successful read of no text, distinct from a refusal. The expectation is passed along
// so that the error for a number, for instance, mentions null as a choice too.
Read<std::optional<std::string>> read_optional_string(Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->value.is_null()) return std::optional<std::string>();
  auto text = json::held_string(std::move(*held), "a string or null");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Read<bool> read_bool(Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_bool(*held);
}

// Keeps three outcomes apart: null gives an empty optional, true or false a filled one, and
// another kind of value an error. Testing the result alone therefore says whether the read worked,
// not whether a flag was present.
Read<std::optional<bool>> read_optional_bool(Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->value.is_null()) return std::optional<bool>();
  auto b = json::held_bool(*held);
  if (!b) return std::unexpected(std::move(b.error()));
  return std::optional<bool>(*b);
}

Read<std::uint64_t> read_u64(Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_u64(*held);
}

// Gives the empty optional its full type, so that returning it makes a successful Read holding no
// number.
std::optional<std::int64_t> none_i64() { return std::nullopt; }

// Split from the cursor reader below because the revocation times of a signature reach
// revocation_status_deserialize as held values, with the cursor already past them.
Read<std::optional<std::int64_t>> optional_i64(const Held& held) {
  if (held.value.is_null()) return none_i64();
  auto n = json::held_i64(held);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<std::int64_t>(*n);
}

Read<std::optional<std::int64_t>> read_optional_i64(Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return optional_i64(*held);
}

// Opens an object for a nested record, or reports the value as of the wrong type.
Read<void> open_object(Cursor& c, std::string_view what) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == json::Token::Object) return c.begin_object();
  // The value is read in full here just to describe it in the error. If it is itself malformed,
  // that fault is returned in place of the type error.
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return wrong_type(*held, what);
}

// True (and the null consumed) when the next value is null.
Read<bool> take_null(Cursor& c) {
  // Peeking leaves the value in place, so after a false result the caller can still read it as a
  // record. Only the null is consumed.
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != json::Token::Null) return false;
  DRAVIK_TRY(c.skip());
  return true;
}

// The outer Read tells failure from success and the inner optional tells null from a record, which
// is why the null test is unpacked in two steps before the record is opened.
Read<std::optional<TimestampInfo>> read_timestamp(Cursor& c) {
  auto is_null = take_null(c);
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<TimestampInfo>();
  // The switch below goes by position in this list: "status" stands at 4, and case 4 reads a
  // TimestampStatus. Reordering the names without the cases would send values to the wrong
  // members.
  static constexpr std::string_view kFields[] = {"gen_time", "policy_oid", "imprint_binds_signature",
                                                 "imprint_algorithm_supported", "status", "poe_unix", "anchor"};
  // These two may be left out of the object. Their readers also take null, so an absent member and
  // a null one are both accepted.
  static constexpr std::string_view kOptional[] = {"poe_unix", "anchor"};
  TimestampInfo t;
  auto read = json::read_record(c, {"TimestampInfo", kFields, kOptional}, [&t](std::size_t i, Cursor& cur) {
    switch (i) {
      case 0: return json::store(t.gen_time, read_string(cur));
      case 1: return json::store(t.policy_oid, read_string(cur));
      case 2: return json::store(t.imprint_binds_signature, read_bool(cur));
      case 3: return json::store(t.imprint_algorithm_supported, read_bool(cur));
      case 4: return json::store(t.status, deserialize_report_enumeration<TimestampStatus>(cur));
      case 5: return json::store(t.poe_unix, read_optional_i64(cur));
      default: return json::store(t.anchor, deserialize_trust_anchor_ref(cur));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<TimestampInfo>(std::move(t));
}

// Of the three members only "sniffed_type" is required; its reader takes no null, while the other
// two accept null as well as absence. A null in place of the whole record means no content check.
Read<std::optional<ContentCheck>> read_content(Cursor& c) {
  auto is_null = take_null(c);
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<ContentCheck>();
  static constexpr std::string_view kFields[] = {"declared_mime", "sniffed_type", "mime_match"};
  static constexpr std::string_view kOptional[] = {"declared_mime", "mime_match"};
  ContentCheck content;
  auto read = json::read_record(c, {"ContentCheck", kFields, kOptional}, [&content](std::size_t i, Cursor& cur) {
    switch (i) {
      case 0: return json::store(content.declared_mime, read_optional_string(cur));
      case 1: return json::store(content.sniffed_type, deserialize_file_kind(cur));
      default: return json::store(content.mime_match, read_optional_bool(cur));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<ContentCheck>(std::move(content));
}

// "status" must be present with a known name, whereas "subject_cn" may be missing or null. Null
// for the whole record yields none, which differs from a record whose status is "NOT_CHECKED".
Read<std::optional<CaRevocation>> read_ca_revocation(Cursor& c) {
  auto is_null = take_null(c);
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<CaRevocation>();
  static constexpr std::string_view kFields[] = {"status", "subject_cn"};
  static constexpr std::string_view kOptional[] = {"subject_cn"};
  CaRevocation ca;
  auto read = json::read_record(c, {"CaRevocation", kFields, kOptional}, [&ca](std::size_t i, Cursor& cur) {
    if (i == 0) return json::store(ca.status, deserialize_report_enumeration<RevocationStatus>(cur));
    return json::store(ca.subject_cn, read_optional_string(cur));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<CaRevocation>(std::move(ca));
}

// Has no null form, unlike the records above, and its list of optional members is empty, so both
// counts have to be given once the record is present.
Read<RevocationIgnored> read_revocation_ignored(Cursor& c) {
  static constexpr std::string_view kFields[] = {"crl", "ocsp"};
  RevocationIgnored ignored;
  auto read = json::read_record(c, {"RevocationIgnored", kFields, {}}, [&ignored](std::size_t i, Cursor& cur) {
    // The conditional names the member itself and not a copy, which holds as long as crl and ocsp
    // have the same type.
    return json::store(i == 0 ? ignored.crl : ignored.ocsp, read_u64(cur));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return ignored;
}

// A JSON array read element by element; an element's error names its index.
template <class T, class ReadOne>
Read<std::vector<T>> read_sequence(Cursor& c, ReadOne read_one) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != json::Token::Array) {
    auto held = c.hold();
    if (!held) return std::unexpected(std::move(held.error()));
    return wrong_type(*held, "a sequence");
  }
  DRAVIK_TRY(c.begin_array());
  std::vector<T> items;
  // The index exists for error paths alone: a fault in the second element is returned with index 1
  // in front of the path built inside that element. A fault from next_element() carries no index,
  // as it belongs to the array.
  for (std::size_t i = 0;; ++i) {
    auto more = c.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto item = read_one(c);
    if (!item) return std::unexpected(std::move(item.error()).in_index(i));
    items.push_back(std::move(*item));
  }
  return items;
}

// The lambda fixes the element reader to its one-argument form, and read_sequence adds the index
// of a refused warning.
Read<std::vector<VerifyWarning>> read_warnings(Cursor& c) {
  return read_sequence<VerifyWarning>(c, [](Cursor& cur) { return deserialize_verify_warning(cur); });
}

// The positional form of a report: its values in text-form order, the first two required.
Read<VerifyReport> read_report_array(Cursor& c) {
  // Taken before the bracket is consumed, so that both length errors point at the start of the
  // array and not at the element where reading stopped.
  const std::size_t at = c.offset();
  DRAVIK_TRY(c.begin_array());
  VerifyReport r;
  // Declared outside the loop because it serves twice: as the position that selects the member,
  // and after the loop as the number of values read.
  std::size_t n = 0;
  for (;; ++n) {
    auto more = c.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // Puts the position in front of an error, as the object form does with the key. A bad
    // assurance, for example, is reported under index 3.
    auto fail_at = [n](ReadError&& e) { return std::unexpected(std::move(e).in_index(n)); };
    switch (n) {
      case 0: {
        auto count = read_u64(c);
        if (!count) return fail_at(std::move(count.error()));
        r.signature_count = *count;
        break;
      }
      case 1: {
        auto list = read_signature_list(c);
        if (!list) return fail_at(std::move(list.error()));
        r.signatures = std::move(*list);
        break;
      }
      case 2: {
        auto note = read_optional_string(c);
        if (!note) return fail_at(std::move(note.error()));
        r.note = std::move(*note);
        break;
      }
      case 3: {
        auto assurance = deserialize_report_enumeration<Assurance>(c);
        if (!assurance) return fail_at(std::move(assurance.error()));
        r.assurance = *assurance;
        break;
      }
      case 4: {
        auto unverifiable = read_bool(c);
        if (!unverifiable) return fail_at(std::move(unverifiable.error()));
        r.unverifiable = *unverifiable;
        break;
      }
      case 5: {
        auto overall = deserialize_optional_enumeration<VerdictTr>(c);
        if (!overall) return fail_at(std::move(overall.error()));
        r.overall = *overall;
        break;
      }
      // Reached with n = 6, when a seventh value is found: the message says length 7, and reading
      // stops without looking at that value.
      default:
        return std::unexpected(
            ReadError{"invalid length " + std::to_string(n + 1) + ", expected fewer elements in array", {}, at});
    }
  }
  // An array that ends early is accepted from two values on: [0, []] leaves the other members at
  // their defaults, while [0] stops with n = 1 and is refused as length 1.
  if (n < 2) {
    return std::unexpected(
        ReadError{"invalid length " + std::to_string(n) + ", expected struct VerifyReport with 6 elements", {}, at});
  }
  return r;
}

}  // namespace

// None means the key is not part of the anchor info, which is no error: deserialize_anchor_info
// passes over such entries.
AnchorInfoField anchor_info_field(std::string_view key) {
  if (key == "parent_index") return AnchorInfoField::ParentIndex;
  if (key == "relation") return AnchorInfoField::Relation;
  return AnchorInfoField::None;
}

// Works on the entries that revocation_status_deserialize left behind. Both results are gathered
// in locals and stored at the end, so a refused entry leaves the signature's two members as they
// were.
json::Read<void> deserialize_anchor_info(const LeftoverEntries& entries, SignatureReport& s) {
  std::optional<std::uint64_t> parent_index;
  // The relation a signature gets when its object has no "relation" entry, as with one that stands
  // beside the others and has no parent index.
  SignatureRelation relation = SignatureRelation::Parallel;
  for (const auto& [key, held] : entries) {
    switch (anchor_info_field(key)) {
      case AnchorInfoField::ParentIndex: {
        // Leaves the local as it stands, so a lone null gives no parent index and a null that
        // follows a number does not clear it.
        if (held.value.is_null()) break;
        auto index = json::held_u64(held);
        if (!index) return std::unexpected(std::move(index.error()).in_key(key));
        parent_index = *index;
        break;
      }
      case AnchorInfoField::Relation: {
        auto r = enum_from_held<SignatureRelation>(held);
        if (!r) return std::unexpected(std::move(r.error()).in_key(key));
        relation = *r;
        break;
      }
      case AnchorInfoField::None: break;
    }
  }
  s.parent_index = parent_index;
  s.relation = relation;
  return {};
}

// Picks the revocation entries out of the list and leaves the rest in `entries` in their order.
// From "parent_index", "revocation_source" and "revocation_time_conflict", for example, only
// "parent_index" remains. After a refusal the signature is unchanged, but entries already moved
// aside are no longer intact in the list, so the caller should drop it.
json::Read<void> revocation_status_deserialize(LeftoverEntries& entries, SignatureReport& s) {
  // A scratch record that supplies the defaults: a revocation entry that is absent ends up with
  // the default of SignatureReport, whatever the signature held before.
  SignatureReport part;
  LeftoverEntries rest;
  for (auto& entry : entries) {
    const std::string& key = entry.first;
    const Held& held = entry.second;
    auto fail = [&key](ReadError&& e) { return std::unexpected(std::move(e).in_key(key)); };
    if (key == "revocation_source") {
      // Uses the held-value reader with its wider object form, whereas "relation" in the anchor
      // info goes through enum_from_held.
      auto source = enum_from_value<RevocationSource>(held);
      if (!source) return fail(std::move(source.error()));
      part.revocation_source = *source;
    } else if (key == "revocation_checked_at" || key == "revocation_response_at") {
      // Both times share one path, and null is stored as none. The member is chosen by testing the
      // key again, so a third time added to this condition would land in revocation_response_at.
      auto at = optional_i64(held);
      if (!at) return fail(std::move(at.error()));
      (key == "revocation_checked_at" ? part.revocation_checked_at : part.revocation_response_at) = *at;
    } else if (key == "revocation_unchecked_reason") {
      // Null skips the assignment, so the scratch record keeps the reason it has; with a single
      // entry that is its default.
      if (!held.value.is_null()) {
        auto reason = enum_from_value<RevocationUncheckedReason>(held);
        if (!reason) return fail(std::move(reason.error()));
        part.revocation_unchecked_reason = *reason;
      }
    } else if (key == "revocation_time_conflict") {
      auto conflict = json::held_bool(held);
      if (!conflict) return fail(std::move(conflict.error()));
      part.revocation_time_conflict = *conflict;
    } else {
      // Moves the entry out, which also empties what `key` and `held` refer to, so neither may be
      // used after this point in the pass.
      rest.push_back(std::move(entry));
    }
  }
  // Copied over once the whole list has been read, which keeps a half-read revocation part out of
  // the signature.
  s.revocation_source = part.revocation_source;
  s.revocation_checked_at = part.revocation_checked_at;
  s.revocation_response_at = part.revocation_response_at;
  s.revocation_unchecked_reason = part.revocation_unchecked_reason;
  s.revocation_time_conflict = part.revocation_time_conflict;
  entries = std::move(rest);
  return {};
}

// Takes null for no anchor, a two-value array, or an object. The forms differ on "source": the
// array must give it, if only as null, while the object may leave it out.
json::Read<std::optional<trust::TrustAnchorRef>> deserialize_trust_anchor_ref(json::Cursor& c) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  const std::size_t at = c.offset();
  trust::TrustAnchorRef anchor;
  if (*token == json::Token::Null) {
    DRAVIK_TRY(c.skip());
    return std::optional<trust::TrustAnchorRef>();
  }
  if (*token == json::Token::Array) {
    DRAVIK_TRY(c.begin_array());
    std::size_t n = 0;
    for (;; ++n) {
      auto more = c.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (n == 0) {
        auto sha = read_string(c);
        if (!sha) return std::unexpected(std::move(sha.error()).in_index(0));
        anchor.sha256 = std::move(*sha);
      } else if (n == 1) {
        auto source = deserialize_optional_enumeration<trust::AnchorSource>(c);
        if (!source) return std::unexpected(std::move(source.error()).in_index(1));
        anchor.source = *source;
      } else {
        // A third value arrives with n = 2 and is refused as length 3 before it is read.
        return std::unexpected(
            ReadError{"invalid length " + std::to_string(n + 1) + ", expected fewer elements in array", {}, at});
      }
    }
    // An array with the digest alone ends with n = 1 and is refused, even though the same content
    // would pass as an object.
    if (n < 2) {
      return std::unexpected(ReadError{
          "invalid length " + std::to_string(n) + ", expected struct TrustAnchorRef with 2 elements", {}, at});
    }
    return std::optional<trust::TrustAnchorRef>(std::move(anchor));
  }
  DRAVIK_TRY(open_object(c, "struct TrustAnchorRef"));
  // Records that the key was present, so the check after the loop does not depend on what the text
  // contains.
  bool sha = false;
  for (;;) {
    auto key = c.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (**key == "sha256") {
      DRAVIK_READ_MEMBER(anchor.sha256, read_string(c));
      sha = true;
    } else if (**key == "source") {
      DRAVIK_READ_MEMBER(anchor.source, deserialize_optional_enumeration<trust::AnchorSource>(c));
    } else {
      DRAVIK_TRY(c.skip());
    }
  }
  if (!sha) return missing("sha256", at);
  return std::optional<trust::TrustAnchorRef>(std::move(anchor));
}

// Accepts the object form alone; an array here is a type error, unlike for the report that
// contains it. Members are dispatched by key, so their order in the text does not matter.
json::Read<SignatureReport> deserialize_signature_report(json::Cursor& c) {
  const std::size_t at = c.offset();
  {
    auto token = c.peek();
    if (!token) return std::unexpected(std::move(token.error()));
  }
  DRAVIK_TRY(open_object(c, "struct SignatureReport"));
  SignatureReport s;
  // These stand in for members that may be absent, so they have to be set before the loop, where a
  // member that is present overwrites them. Without "assurance" a signature reads as not passing,
  // and without "integrity_evaluated" as evaluated.
  s.assurance = Assurance::NotPassing;
  s.integrity_evaluated = true;
  // The required keys, in table order.
  enum Required : std::size_t {
    // The enumerators index both `seen` and kRequiredNames, so the two orders must agree: kSerial
    // is 6, as is "serial_masked". A new required key needs an enumerator before kRequiredCount, a
    // name at the same position, and a branch that sets its flag; with the flag left unset, the
    // signature would be refused as incomplete.
    kKind, kVerdict, kIndication, kSubIndication, kLevel, kClass, kSerial, kTrusted, kModified, kPostSign,
    kRevocationStatus, kRequiredCount
  };
  static constexpr std::string_view kRequiredNames[] = {
      "kind",         "verdict", "indication",        "sub_indication",          "level",
      "class",        "serial_masked", "trusted", "modified_after_signing", "post_sign_revision",
      "revocation_status"};
  std::array<bool, kRequiredCount> seen{};
  LeftoverEntries left;
  for (;;) {
    auto key = c.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // Refers into `key`, and so lasts for one pass of the loop and only until the string is moved
    // from in the last branch.
    const std::string& k = **key;
    if (k == "kind") {
      DRAVIK_READ_MEMBER(s.kind, deserialize_report_enumeration<SignatureKind>(c));
      // Set after the read has succeeded; a refusal has already returned by then, with the key in
      // its path.
      seen[kKind] = true;
    } else if (k == "verdict") {
      DRAVIK_READ_MEMBER(s.verdict, deserialize_report_enumeration<VerdictTr>(c));
      seen[kVerdict] = true;
    } else if (k == "assurance") {
      DRAVIK_READ_MEMBER(s.assurance, deserialize_report_enumeration<Assurance>(c));
    } else if (k == "indication") {
      DRAVIK_READ_MEMBER(s.indication, deserialize_report_enumeration<Indication>(c));
      seen[kIndication] = true;
    } else if (k == "sub_indication") {
      DRAVIK_READ_MEMBER(s.sub_indication, deserialize_report_enumeration<SubIndication>(c));
      seen[kSubIndication] = true;
    } else if (k == "level") {
      DRAVIK_READ_MEMBER(s.level, deserialize_report_enumeration<SignatureLevel>(c));
      seen[kLevel] = true;
    } else if (k == "class") {
      DRAVIK_READ_MEMBER(s.signature_class, deserialize_report_enumeration<SignatureClass>(c));
      seen[kClass] = true;
    } else if (k == "signer_cn") {
      // No flag is kept for this member: absence leaves the default and null gives none, and
      // neither makes the signature incomplete.
      DRAVIK_READ_MEMBER(s.signer_cn, read_optional_string(c));
    } else if (k == "issuer_cn") {
      DRAVIK_READ_MEMBER(s.issuer_cn, read_optional_string(c));
    } else if (k == "serial_masked") {
      DRAVIK_READ_MEMBER(s.serial_masked, read_string(c));
      seen[kSerial] = true;
    } else if (k == "trusted") {
      DRAVIK_READ_MEMBER(s.trusted, read_bool(c));
      seen[kTrusted] = true;
    } else if (k == "anchor") {
      DRAVIK_READ_MEMBER(s.anchor, deserialize_trust_anchor_ref(c));
    } else if (k == "modified_after_signing") {
      DRAVIK_READ_MEMBER(s.modified_after_signing, read_bool(c));
      seen[kModified] = true;
    } else if (k == "post_sign_revision") {
      DRAVIK_READ_MEMBER(s.post_sign_revision, deserialize_report_enumeration<PostSignRevision>(c));
      seen[kPostSign] = true;
    } else if (k == "integrity_evaluated") {
      DRAVIK_READ_MEMBER(s.integrity_evaluated, read_bool(c));
    } else if (k == "content") {
      DRAVIK_READ_MEMBER(s.content, read_content(c));
    } else if (k == "timestamp") {
      DRAVIK_READ_MEMBER(s.timestamp, read_timestamp(c));
    } else if (k == "revocation_status") {
      DRAVIK_READ_MEMBER(s.revocation_status, deserialize_report_enumeration<RevocationStatus>(c));
      seen[kRevocationStatus] = true;
    } else if (k == "revocation_ignored") {
      // May be absent although it has no null form; the counts then keep their defaults.
      DRAVIK_READ_MEMBER(s.revocation_ignored, read_revocation_ignored(c));
    } else if (k == "ca_revocation") {
      DRAVIK_READ_MEMBER(s.ca_revocation, read_ca_revocation(c));
    } else if (k == "note") {
      DRAVIK_READ_MEMBER(s.note, read_optional_string(c));
    } else if (k == "warnings") {
      DRAVIK_READ_MEMBER(s.warnings, read_warnings(c));
    } else {
      // Set aside for the revocation part and the anchor info; whatever they leave is dropped.
      auto held = c.hold();
      // The error path needs the key, so this check has to come before the next line moves the
      // string that `k` refers to.
      if (!held) return std::unexpected(std::move(held.error()).in_key(k));
      left.emplace_back(std::move(**key), std::move(*held));
    }
  }
  // Reports the first gap in table order, not in the order of the text: with "level" and "verdict"
  // both absent, the error names "verdict".
  for (std::size_t i = 0; i < kRequiredCount; ++i) {
    if (!seen[i]) return missing(kRequiredNames[i], at);
  }
  // Runs after the check for required keys, so a missing "kind" is reported ahead of a bad
  // "revocation_source", even when the latter stands first in the text.
  DRAVIK_TRY(revocation_status_deserialize(left, s));
  DRAVIK_TRY(deserialize_anchor_info(left, s));
  return s;
}

// Shared by the object and positional forms of the report, so a faulty signature has the same
// inner path in both, starting with its index in the list.
json::Read<std::vector<SignatureReport>> read_signature_list(json::Cursor& c) {
  return read_sequence<SignatureReport>(c, [](json::Cursor& cur) { return deserialize_signature_report(cur); });
}

// The form is decided by the first token. In the object form only the count and the list are
// required; the other members keep the defaults of VerifyReport when absent.
json::Read<VerifyReport> deserialize_verify_report(json::Cursor& c) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == json::Token::Array) return read_report_array(c);
  const std::size_t at = c.offset();
  DRAVIK_TRY(open_object(c, "struct VerifyReport"));
  VerifyReport r;
  bool count = false;
  bool signatures = false;
  for (;;) {
    auto key = c.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::string& k = **key;
    if (k == "signature_count") {
      DRAVIK_READ_MEMBER(r.signature_count, read_u64(c));
      count = true;
    } else if (k == "signatures") {
      DRAVIK_READ_MEMBER(r.signatures, read_signature_list(c));
      signatures = true;
    } else if (k == "note") {
      DRAVIK_READ_MEMBER(r.note, read_optional_string(c));
    } else if (k == "assurance") {
      DRAVIK_READ_MEMBER(r.assurance, deserialize_report_enumeration<Assurance>(c));
    } else if (k == "unverifiable") {
      DRAVIK_READ_MEMBER(r.unverifiable, read_bool(c));
    } else if (k == "overall") {
      DRAVIK_READ_MEMBER(r.overall, deserialize_optional_enumeration<VerdictTr>(c));
    } else {
      // An unknown member is dropped, but its value is still walked, so a fault inside it fails
      // the whole report with that member's key in the path.
      auto skipped = c.skip();
      if (!skipped) return std::unexpected(std::move(skipped.error()).in_key(k));
    }
  }
  // For an empty object this check comes first, so the error names "signature_count" and not
  // "signatures".
  if (!count) return missing("signature_count", at);
  if (!signatures) return missing("signatures", at);
  return r;
}

// For a text that holds a report and nothing else. finish() runs once the report has been read,
// and its refusal discards a report that was itself complete.
json::Read<VerifyReport> read_verify_report_text(std::string_view text) {
  json::Cursor c(text);
  auto report = deserialize_verify_report(c);
  if (!report) return report;
  DRAVIK_TRY(c.finish());
  return report;
}

#undef DRAVIK_READ_MEMBER
#undef DRAVIK_TRY

}  // namespace dravik_qes_core::verify
