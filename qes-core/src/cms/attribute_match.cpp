#include "cms/attribute_match.h"
#include "asn1/oid_text.h"


namespace dravik_qes_core::cms {

bool is_eleven_digit_serial(const X509_NAME_ENTRY* attribute) {
  if (attribute == nullptr) return false;
  const ASN1_OBJECT* type = X509_NAME_ENTRY_get_object(attribute);
  if (asn1::oid_dotted(type) != "2.5.4.5") return false;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(attribute);
  if (value == nullptr) return false;
  // The content bytes as stored: eleven ASCII digits are valid UTF-8 by themselves,
  // so any other byte already fails the digit test.
  const unsigned char* bytes = ASN1_STRING_get0_data(value);
  const int len = ASN1_STRING_length(value);
  if (len != 11) return false;
  for (int i = 0; i < len; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
  }
  return true;
}

std::vector<Bytes> content_timestamp_token(const Attribute& attribute) {
  std::vector<Bytes> out;
  if (attribute.type != "1.2.840.113549.1.9.16.2.20") return out;
  for (const Bytes& value : attribute.values) {
    if (cms_parse_signed_data(value)) out.push_back(value);
  }
  return out;
}

}  // namespace dravik_qes_core::cms
