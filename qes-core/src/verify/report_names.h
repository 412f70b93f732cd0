// The JSON names of the report enumerations, in code order, and their readers: a name is taken as a
// string or as an object whose only member is the name with the value null, compared byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "json/cursor.h"
#include "trust/anchors.h"
#include "verify/file_kind.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

template <class E>
struct EnumNames;

#define DRAVIK_ENUM_NAMES(Type, ...)                                                  \
  template <>                                                                         \
  struct EnumNames<Type> {                                                            \
    static constexpr std::string_view list[] = {__VA_ARGS__};                         \
  };
DRAVIK_ENUM_NAMES(VerdictTr, "GECERLI", "DOGRULANAMADI", "GECERSIZ")
DRAVIK_ENUM_NAMES(SimpleVerdict, "VALID", "INDETERMINATE", "INVALID")
DRAVIK_ENUM_NAMES(Assurance, "FULL", "REVOCATION_UNCHECKED", "USER_ANCHOR", "USER_ANCHOR_REVOCATION_UNCHECKED",
                  "NOT_PASSING")
DRAVIK_ENUM_NAMES(Indication, "TOTAL_PASSED", "INDETERMINATE", "TOTAL_FAILED")
DRAVIK_ENUM_NAMES(SubIndication, "NONE", "NO_CERTIFICATE_CHAIN_FOUND", "NO_POE", "OUT_OF_BOUNDS_NO_POE",
                  "CRYPTO_CONSTRAINTS_FAILURE_NO_POE", "HASH_FAILURE", "SIG_CRYPTO_FAILURE", "FORMAT_FAILURE",
                  "REVOKED", "REVOKED_CA_NO_POE", "REVOKED_NO_POE", "UDF_DIGEST_SCOPE_UNCERTAIN",
                  "NO_SIGNING_CERTIFICATE_FOUND", "SIG_CONSTRAINTS_FAILURE")
DRAVIK_ENUM_NAMES(SignatureLevel, "B-B", "B-T", "B-LT", "B-LTA", "XAdES-X-L", "XAdES-A", "NONE")
DRAVIK_ENUM_NAMES(SignatureClass, "SES", "QUALIFIED_CANDIDATE", "UNDETERMINED")
DRAVIK_ENUM_NAMES(SignatureKind, "Approval", "DocTimeStamp")
DRAVIK_ENUM_NAMES(PostSignRevision, "NONE", "LTV_REVISION", "UNMANAGED_CHANGE")
DRAVIK_ENUM_NAMES(RevocationStatus, "NOT_CHECKED", "GOOD", "REVOKED", "REVOKED_AFTER_POE", "UNKNOWN", "ON_HOLD")
DRAVIK_ENUM_NAMES(TimestampStatus, "TRUSTED", "INTEGRITY_VALID_UNTRUSTED_AUTHORITY", "NOT_BINDING", "BROKEN",
                  "UNVERIFIABLE", "AUTHORITY_REVOKED")
DRAVIK_ENUM_NAMES(trust::AnchorSource, "BUNDLED", "USER_ADDED")
DRAVIK_ENUM_NAMES(SignatureRelation, "PARALLEL", "COUNTER", "SERIAL_REVISION")
DRAVIK_ENUM_NAMES(FileKind, "PDF", "JPEG", "GIF", "PNG", "OLE", "OOXML", "ZIP", "EXECUTABLE", "XML", "TEXT",
                  "UNKNOWN")
DRAVIK_ENUM_NAMES(RevocationSource, "NONE", "EMBEDDED", "ONLINE")
DRAVIK_ENUM_NAMES(RevocationUncheckedReason, "OFFLINE", "NO_RESPONSE", "HOST_NOT_ALLOWED", "NO_ENDPOINT",
                  "CERT_EXPIRED", "UNVERIFIED_RESPONSE", "RESPONSE_NOT_COVERING", "RESPONSE_STALE", "CERT_UNKNOWN",
                  "RESPONSE_UNUSABLE", "TIME_LIMIT", "CANCELLED")
#undef DRAVIK_ENUM_NAMES

// The codes of the warnings, in the order of the VerifyWarning alternatives.
inline constexpr std::string_view kVerifyWarningCodes[] = {
    "WEAK_RSA_KEY",   "LEGACY_DIGEST",     "QC_LIMIT_VALUE", "QC_LIMIT_UNREADABLE",          "MIME_MISMATCH",
    "MIME_UNCHECKED", "MIME_ATTR_MISSING", "MACRO_CONTENT",  "EMBEDDED_FILES", "EMBEDDED_FILES_AFTER_SIGNING",
    "CONTENT_NOT_INSPECTED"};

template <class E>
constexpr std::span<const std::string_view> enum_names() {
  return EnumNames<E>::list;
}

// The name written for a code. Every code of these enumerations has one.
template <class E>
constexpr std::string_view enum_name(E value) {
  return EnumNames<E>::list[static_cast<std::size_t>(value)];
}

// A held name (a member value already read) as its code.
template <class E>
json::Read<E> enum_from_held(const json::Held& held) {
  auto index = json::held_name(held, enum_names<E>());
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// A name from a value that a record reader held back before knowing what it was (the revocation members of
// a signature, a warning's "sniffed"): the single-name object may also carry an empty object.
template <class E>
json::Read<E> enum_from_value(const json::Held& held) {
  auto index = json::held_name(held, enum_names<E>(), true);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// The name readers of the report enumerations, FileKind's "sniffed_type" reader among them.
template <class E>
json::Read<E> deserialize_report_enumeration(json::Cursor& cursor) {
  auto held = cursor.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return enum_from_held<E>(*held);
}

// As above; null gives none.
template <class E>
json::Read<std::optional<E>> deserialize_optional_enumeration(json::Cursor& cursor) {
  auto held = cursor.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->value.is_null()) return std::optional<E>();
  auto value = enum_from_held<E>(*held);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<E>(*value);
}

// The two FileKind readers: "sniffed_type" from the text, "sniffed" of a warning from its held value.
inline json::Read<FileKind> deserialize_file_kind(json::Cursor& cursor) {
  return deserialize_report_enumeration<FileKind>(cursor);
}
inline json::Read<FileKind> file_kind_from_value(const json::Held& held) { return enum_from_value<FileKind>(held); }

inline json::Read<SimpleVerdict> deserialize_simple_verdict(json::Cursor& cursor) {
  return deserialize_report_enumeration<SimpleVerdict>(cursor);
}

// A relation name as its code; none for any other text.
std::optional<SignatureRelation> anchor_relation_from_name(std::string_view name);
std::optional<SignatureRelation> anchor_relation_from_bytes(std::span<const std::uint8_t> name);

// The warning code reader: the alternative index 0 to 10 for exactly one of kVerifyWarningCodes; another
// string is an unknown variant naming the eleven, a value of another kind a type error.
json::Read<std::size_t> verify_warning_code_index(const json::Held& held);

}  // namespace dravik_qes_core::verify
