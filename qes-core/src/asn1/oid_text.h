// Object identifiers as dotted decimal text, the one form in which the certificate checks compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <openssl/asn1.h>

namespace dravik_qes_core::asn1 {

// "2.5.29.15"; empty for a null or unprintable identifier.
std::string oid_dotted(const ASN1_OBJECT* obj);

// The dotted text of one complete DER OBJECT IDENTIFIER element of `len` bytes; nothing
// when the bytes are not exactly such an element.
std::optional<std::string> oid_of_element(const std::uint8_t* p, std::size_t len);

}  // namespace dravik_qes_core::asn1
