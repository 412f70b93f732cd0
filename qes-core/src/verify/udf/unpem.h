// Turning a PEM-armoured CMS signature into its DER bytes; anything else passes through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::verify::udf {

// True when "-----BEGIN PKCS7-----" or "-----BEGIN CMS-----" occurs anywhere in the bytes.
bool is_pem_cms(std::string_view bytes);

// With a PEM CMS header in the first 64 bytes of valid UTF-8, the Base64 body between the first BEGIN line and
// the next END line (lines trimmed, further BEGIN lines skipped), decoded; otherwise, or when the body does not
// decode, a copy of the input.
std::string unpem_signature(std::string_view input);

}  // namespace dravik_qes_core::verify::udf
