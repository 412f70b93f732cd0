/*
 * Hashes the input in one OpenSSL call and spells the digest out in hex.
 */
#include "kit/digest.h"

#include <openssl/sha.h>

namespace dravik_test {

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static const char* digits = "0123456789abcdef";
  std::string out;
  // High nibble first: 0xa3 becomes "a3".
  for (unsigned char c : d) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

}  // namespace dravik_test
