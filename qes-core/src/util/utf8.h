// UTF-8 validation, decoding and encoding over byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::util {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// Decodes well-formed UTF-8 into scalar values; nullopt when the input is not well-formed.
std::optional<std::u32string> utf8_decode(std::string_view bytes);

// Decodes, replacing every ill-formed sequence by U+FFFD (the usual "lossy" conversion).
std::u32string utf8_decode_lossy(std::string_view bytes);

// Re-encodes lossily: well-formed input comes back unchanged, bad bytes become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

void utf8_append(std::string& out, char32_t cp);
std::string utf8_encode(std::u32string_view cps);

// Number of scalar values in well-formed UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The Unicode White_Space property, for trimming texts; PDF syntax has its own byte classes in pdf/.
bool is_unicode_white_space(char32_t cp);

}  // namespace dravik_qes_core::util
