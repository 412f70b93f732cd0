/*
 * Picks out a certificate extension or an organization name by its exact dotted identifier, and
 * gives null or nothing for any other entry, so a caller can try entries one by one.
 */
#include "x509/name_attrs.h"

#include "asn1/oid_text.h"
#include "util/utf8.h"

namespace dravik_qes_core::x509 {

namespace {

bool printable_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/': case ':':
    case '=': case '?':
      return true;
    default:
      return false;
  }
}

}  // namespace

const X509_EXTENSION* extension_by_oid(std::string_view wanted, const X509_EXTENSION* ext) {
  if (ext == nullptr) return nullptr;
  const std::string dotted = asn1::oid_dotted(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext)));
  // The result is the caller's own pointer: nothing is copied and there is nothing new to free.
  return dotted == wanted ? ext : nullptr;
}

std::optional<std::string> organization_name_text(const X509_NAME_ENTRY* entry) {
  if (entry == nullptr) return std::nullopt;
  if (asn1::oid_dotted(X509_NAME_ENTRY_get_object(entry)) != "2.5.4.10") return std::nullopt;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  if (value == nullptr) return std::nullopt;
  // The length comes from the string object, so a zero byte inside the value does not cut the text
  // short.
  const std::string_view content(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                 static_cast<std::size_t>(ASN1_STRING_length(value)));
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_UTF8STRING:
      if (util::utf8_valid(content)) return std::string(content);
      return std::nullopt;
    // One character outside the set rejects the whole value: A&B gives nothing here but is
    // returned when held as a UTF8String. An empty value gives an empty string.
    case V_ASN1_PRINTABLESTRING:
      for (char c : content) {
        if (!printable_char(static_cast<unsigned char>(c))) return std::nullopt;
      }
      return std::string(content);
    default:
      return std::nullopt;
  }
}

}  // namespace dravik_qes_core::x509
