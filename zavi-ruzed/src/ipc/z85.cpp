/*
 * Converts between bytes and base-85 text, four bytes to five characters; both directions work
 * from one alphabet, so they stay inverse to each other.
 */
#include "ipc/z85.h"

#include <array>

namespace dravik_zozo_derez::ipc {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Maps a character code to its digit, 0 to 84, and other codes to -1, so decoding needs one lookup
// per character.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = int(i);
  return t;
}
constexpr auto kDecode = decode_table();

}  // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  // Empty input passes and gives an empty text, not none.
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                      (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char group[5];
    // Remainders come out lowest digit first, so the group is filled from the back. Bytes 0, 0, 0,
    // 86 give 86 = 1 * 85 + 1 and so 00011.
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits reach 85^5 - 1 = 4437053124, above 2^32 - 1, so a 32-bit sum could wrap before
    // the range check below.
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      // The unsigned cast keeps bytes above 127 from becoming a negative index.
      int d = kDecode[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      v = v * 85 + std::uint64_t(d);
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
  }
  return out;
}

}  // namespace dravik_zozo_derez::ipc
