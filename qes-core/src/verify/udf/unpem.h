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

// The same bytes without a copy where none is needed: a PEM signature is decoded into `storage` and that is
// returned; anything else is returned as it lies.
std::string_view unpem_view(std::string_view input, std::string& storage);

}  // namespace dravik_qes_core::verify::udf
