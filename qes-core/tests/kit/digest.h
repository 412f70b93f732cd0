// Test helper: SHA-256 as lower-case hexadecimal, straight from OpenSSL, as an oracle independent of the program's own digest code.
#pragma once

#include <string_view>
#include <string>

namespace dravik_test {

std::string sha256_hex(std::string_view bytes);

}  // namespace dravik_test
