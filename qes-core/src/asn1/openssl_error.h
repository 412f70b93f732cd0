// The text of the last OpenSSL error, for the English error texts of decoders and encoders.
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::asn1 {

// Takes (and clears) OpenSSL's error queue; `fallback` when it holds nothing.
std::string openssl_error_text(std::string_view fallback);

}  // namespace dravik_qes_core::asn1
