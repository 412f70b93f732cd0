// The signing key kinds as both programs name them.
#include "sign_proto/key_kind.h"

#include <array>

namespace dravik_qes_core::sign_proto {

namespace {

// Both lookup directions read the same rows, so a kind's word and digest length are kept in one
// place.
struct Row {
  KeyKind kind;
  std::string_view word;
  std::size_t digest_len;
};

constexpr std::array<Row, 4> kRows = {{
    {KeyKind::Rsa, "rsa", 32},
    {KeyKind::EcP256, "ec-p256", 32},
    {KeyKind::EcP384, "ec-p384", 48},
    {KeyKind::EcP521, "ec-p521", 64},
}};

const Row& row(KeyKind kind) {
  for (const auto& r : kRows) {
    if (r.kind == kind) return r;
  }
  // A value outside the four kinds takes the last row, ec-p521 with 64; a row added at the end
  // would change this fallback.
  return kRows.back();
}

}  // namespace

std::string_view key_kind_word(KeyKind kind) { return row(kind).word; }

std::size_t key_kind_digest_len(KeyKind kind) { return row(kind).digest_len; }

std::optional<KeyKind> parse_key_kind(std::string_view word) {
  for (const auto& r : kRows) {
    if (r.word == word) return r.kind;
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::sign_proto
