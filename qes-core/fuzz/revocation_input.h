// Splits a fuzz input into a certificate path and the material to judge:
// [2-byte length][leaf DER][2-byte length][issuer DER][material...]. Short inputs give an empty path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dravik_fuzz {

struct RevocationInput {
  std::vector<std::vector<std::uint8_t>> path;
  std::vector<std::uint8_t> material;
};

inline RevocationInput split_revocation_input(std::span<const std::uint8_t> in) {
  RevocationInput out;
  std::size_t pos = 0;
  for (int i = 0; i < 2; ++i) {
    if (in.size() - pos < 2) break;
    const std::size_t len = (static_cast<std::size_t>(in[pos]) << 8) | in[pos + 1];
    if (in.size() - pos - 2 < len) break;
    out.path.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                          in.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
    pos += 2 + len;
  }
  out.material.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
  return out;
}

}  // namespace dravik_fuzz
