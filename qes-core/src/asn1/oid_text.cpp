/*
 * Turns OpenSSL object identifiers, or their DER bytes, into dotted text.
 */
#include "asn1/oid_text.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <memory>

namespace dravik_qes_core::asn1 {

std::string oid_dotted(const ASN1_OBJECT* obj) {
  if (obj == nullptr) return {};
  // The call without a buffer only returns the text length; the last argument 1 asks for digits
  // instead of a registered name.
  const int n = OBJ_obj2txt(nullptr, 0, obj, 1);
  if (n <= 0) return {};
  // One extra byte for the terminating zero that OpenSSL writes, cut off again below.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  OBJ_obj2txt(out.data(), n + 1, obj, 1);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> oid_of_element(const std::uint8_t* p, std::size_t len) {
  const unsigned char* q = p;
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(d2i_ASN1_OBJECT(nullptr, &q, static_cast<long>(len)),
                                                               ASN1_OBJECT_free);
  // A failed parse leaves entries in OpenSSL's error queue; this empties the thread's whole queue,
  // including earlier errors.
  ERR_clear_error();
  if (!obj || q != p + len) return std::nullopt;
  std::string text = oid_dotted(obj.get());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace dravik_qes_core::asn1
