// DER encoding of a raw ECDSA signature.
#include "sealrunner_child/ecdsa_der.h"

namespace dravik_qes_core::sealrunner_child {

namespace {

// Rewrites a fixed-width signature as variable-length DER. ecdsa_raw_to_der splits the input in
// the middle, der_integer encodes each half, and put_length writes the lengths of the integers and
// of the sequence around them. A half that gives no integer discards the whole result.
void put_length(std::vector<std::uint8_t>& out, std::size_t len) {
  if (len < 128) {
    out.push_back(static_cast<std::uint8_t>(len));
  } else if (len < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(len));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len & 0xff));
  }
}

std::optional<std::vector<std::uint8_t>> der_integer(std::span<const std::uint8_t> half) {
  std::size_t start = 0;
  while (start < half.size() && half[start] == 0) ++start;
  if (start == half.size()) return std::nullopt;
  const auto digits = half.subspan(start);
  // DER integers are signed, so a first byte of 0x80 or more would read as negative without the
  // extra zero.
  const bool pad = (digits[0] & 0x80) != 0;
  std::vector<std::uint8_t> out;
  out.push_back(0x02);
  put_length(out, digits.size() + (pad ? 1 : 0));
  if (pad) out.push_back(0x00);
  out.insert(out.end(), digits.begin(), digits.end());
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ecdsa_raw_to_der(std::span<const std::uint8_t> raw) {
  if (raw.empty() || raw.size() % 2 != 0) return std::nullopt;
  const std::size_t half = raw.size() / 2;
  auto r = der_integer(raw.first(half));
  auto s = der_integer(raw.subspan(half));
  if (!r || !s) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.push_back(0x30);
  // Two 66-byte halves without padding give 68 bytes each, so the length 136 takes the two-byte
  // form 0x81 0x88.
  put_length(out, r->size() + s->size());
  out.insert(out.end(), r->begin(), r->end());
  out.insert(out.end(), s->begin(), s->end());
  return out;
}

}  // namespace dravik_qes_core::sealrunner_child
