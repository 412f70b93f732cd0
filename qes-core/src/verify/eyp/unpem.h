// Turning a PEM-armoured CMS signature into its DER bytes; anything else passes through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::verify::eyp {

// With "-----BEGIN PKCS7-----" or "-----BEGIN CMS-----" in the first 64 bytes of valid UTF-8, the Base64 body
// between the BEGIN and END lines, decoded; otherwise (or when the body does not decode) the input itself.
std::string unpem_signature(std::string_view input);

}  // namespace dravik_qes_core::verify::eyp
