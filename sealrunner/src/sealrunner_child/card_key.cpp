// The card side of the key kinds.
#include "sealrunner_child/card_key.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace dravik_qes_core::sealrunner_child {

namespace {

// Maps a key kind to the values the token interface works with, and settles which kind to sign
// with. The lookups are pure functions over the constant tables here, and the spans they return
// point into those tables, so they stay valid for the whole run. key_kind_check holds the
// requested kind against what the token reports, using key_kind_curve_der to recognise a curve,
// and answers with a kind or with a SignOutcome that already carries the failure text.
constexpr std::array<std::uint8_t, 10> kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::array<std::uint8_t, 7> kP384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr std::array<std::uint8_t, 7> kP521 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};
constexpr std::array<std::uint8_t, 19> kSha256DigestInfo = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

bool is_ec(KeyKind k) { return k != KeyKind::Rsa; }

std::string conflict(std::string_view token, KeyKind requested) {
  return fmt::format("anahtar türü sertifikayla çelişiyor (token: {}, sertifika: {})", token,
                     sign_proto::key_kind_word(requested));
}

}  // namespace

CK_MECHANISM_TYPE key_kind_mechanism(KeyKind kind) { return kind == KeyKind::Rsa ? CKM_RSA_PKCS : CKM_ECDSA; }

std::span<const std::uint8_t> key_kind_curve_der(KeyKind kind) {
  switch (kind) {
    case KeyKind::EcP256: return kP256;
    case KeyKind::EcP384: return kP384;
    case KeyKind::EcP521: return kP521;
    case KeyKind::Rsa: break;
  }
  return {};
}

// Twice the byte width of one signature half. P-521 needs 521 bits rounded up to 66 bytes per
// half, hence 132 and not 128.
std::size_t key_kind_raw_ecdsa_len(KeyKind kind) {
  switch (kind) {
    case KeyKind::EcP256: return 64;
    case KeyKind::EcP384: return 96;
    case KeyKind::EcP521: return 132;
    case KeyKind::Rsa: break;
  }
  return 0;
}

std::span<const std::uint8_t> sha256_digest_info_prefix() { return kSha256DigestInfo; }

std::variant<KeyKind, SignOutcome> key_kind_check(std::optional<KeyKind> requested, bool type_known,
                                                  CK_KEY_TYPE key_type,
                                                  const std::optional<std::vector<std::uint8_t>>& ec_params) {
  // With no key type there is nothing to compare, so the request is taken as it stands, and an
  // absent request falls back to rsa.
  if (!type_known) return requested.value_or(KeyKind::Rsa);
  if (key_type == CKK_RSA) {
    if (requested && is_ec(*requested)) return SignOutcome{KeyResolutionFailed{conflict("rsa", *requested)}};
    return KeyKind::Rsa;
  }
  if (key_type == CKK_EC) {
    // The type agrees but the curve is unknown: an EC request is accepted unchecked, no request
    // leaves nothing to name the curve, and an rsa request is a conflict.
    if (!ec_params) {
      if (requested && is_ec(*requested)) return *requested;
      if (!requested) return SignOutcome{UnsupportedKeyType{"EC anahtarın eğrisi okunamadı"}};
      return SignOutcome{KeyResolutionFailed{"anahtar türü sertifikayla çelişiyor (token: EC, sertifika: rsa)"}};
    }
    std::optional<KeyKind> curve;
    for (KeyKind k : {KeyKind::EcP256, KeyKind::EcP384, KeyKind::EcP521}) {
      const auto der = key_kind_curve_der(k);
      // The whole encoding must match byte for byte, so parameters that spell out a curve instead
      // of naming it end as unsupported.
      if (std::ranges::equal(der, *ec_params)) curve = k;
    }
    if (!curve) return SignOutcome{UnsupportedKeyType{"EC anahtarın eğrisi desteklenmiyor"}};
    if (!requested || *requested == *curve) return *curve;
    return SignOutcome{KeyResolutionFailed{conflict(sign_proto::key_kind_word(*curve), *requested)}};
  }
  return SignOutcome{UnsupportedKeyType{fmt::format("anahtar türü desteklenmiyor (CKK 0x{:x})", key_type)}};
}

std::string digest_mismatch_text(KeyKind kind, std::size_t got) {
  return fmt::format("{} anahtarı {} baytlık özet imzalar, {} bayt geldi", sign_proto::key_kind_word(kind),
                     sign_proto::key_kind_digest_len(kind), got);
}

}  // namespace dravik_qes_core::sealrunner_child
