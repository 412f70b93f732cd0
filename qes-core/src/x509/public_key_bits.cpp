#include "x509/public_key_bits.h"

#include "asn1/der.h"

namespace dravik_qes_core::x509 {

std::optional<std::uint64_t> public_key_bits(std::span<const std::uint8_t> key) {
  auto seq = asn1::der::read_element(key.data(), key.size());
  if (!seq || seq->tag != 0x30 || seq->total() != key.size()) return std::nullopt;
  const std::uint8_t* p = key.data() + seq->header_len;
  std::size_t left = seq->content_len;
  auto mod = asn1::der::read_element(p, left);
  if (!mod || mod->tag != 0x02 || mod->content_len == 0) return std::nullopt;
  const std::uint8_t* m = p + mod->header_len;
  std::size_t mlen = mod->content_len;
  p += mod->total();
  left -= mod->total();
  auto exp = asn1::der::read_element(p, left);
  if (!exp || exp->tag != 0x02 || exp->total() != left) return std::nullopt;
  while (mlen > 0 && *m == 0) {
    ++m;
    --mlen;
  }
  if (mlen == 0) return std::uint64_t{0};
  std::uint64_t bits = static_cast<std::uint64_t>(mlen) * 8;
  for (std::uint8_t top = *m; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
  return bits;
}

}  // namespace dravik_qes_core::x509
