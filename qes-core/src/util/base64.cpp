// Standard base64 with strict, canonical decoding.
#include "util/base64.h"

#include <array>

#include <fmt/format.h>

namespace dravik_qes_core::util {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kNotASymbol = 0xFF;

// The value of each byte as a symbol, kNotASymbol outside the alphabet.
constexpr std::array<std::uint8_t, 256> kSymbolValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kNotASymbol);
  for (std::uint8_t v = 0; v < 64; ++v) t[static_cast<unsigned char>(kAlphabet[v])] = v;
  return t;
}();

constexpr std::uint32_t kBadSymbol = 1u << 24;

// kShifted[k][byte]: the symbol's six bits at position k of a group of four,
// or kBadSymbol, so one OR of four lookups decodes and checks a whole group.
constexpr std::array<std::array<std::uint32_t, 256>, 4> kShifted = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < 256; ++b) {
      const std::uint8_t v = kSymbolValues[static_cast<std::size_t>(b)];
      t[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] =
          v == kNotASymbol ? kBadSymbol : std::uint32_t{v} << (18 - 6 * k);
    }
  }
  return t;
}();

std::string symbol_text(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("0x{:02x}", u);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", text.size()));
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_len = text.size() - pad;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // The first symbol outside the alphabet, at or after `from`, gives the error.
  auto refusal = [&](std::size_t from) -> std::string {
    std::size_t i = from;
    while (i < data_len && kSymbolValues[in[i]] != kNotASymbol) ++i;
    if (text[i] == '=') return fmt::format("invalid padding at offset {}", i);
    return fmt::format("invalid symbol {} at offset {}", symbol_text(text[i]), i);
  };
  std::vector<std::uint8_t> out(data_len / 4 * 3 + (pad == 0 ? 0 : 3 - pad));
  std::uint8_t* o = out.data();
  // Four symbols at a time; a symbol outside the alphabet sets a bit above the 24 data bits.
  const std::size_t whole = data_len / 4 * 4;
  std::size_t i = 0;
  for (; i < whole; i += 4) {
    const std::uint32_t v = kShifted[0][in[i]] | kShifted[1][in[i + 1]] | kShifted[2][in[i + 2]] | kShifted[3][in[i + 3]];
    if (v & kBadSymbol) return std::unexpected(refusal(i));
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
    o += 3;
  }
  if (i == data_len) return out;
  // The last group before the padding: two or three symbols.
  std::uint32_t v = 0;
  for (std::size_t k = 0; i + k < data_len; ++k) v |= kShifted[k][in[i + k]];
  if (v & kBadSymbol) return std::unexpected(refusal(i));
  // What is left of the last symbol must be zero bits, or another text decodes to the same bytes.
  const std::uint32_t unused = pad == 2 ? 0xFFFFu : 0xFFu;
  if ((v & unused) != 0) {
    return std::unexpected(
        fmt::format("invalid last symbol {} at offset {}", symbol_text(text[data_len - 1]), data_len - 1));
  }
  o[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad == 1) o[1] = static_cast<std::uint8_t>(v >> 8);
  return out;
}

}  // namespace dravik_qes_core::util
