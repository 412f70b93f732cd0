// The card side of the key kinds: mechanisms, curve parameters, signature lengths, and the key kind check.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sealrunner_child/sign_outcome.h"
#include "sign_proto/key_kind.h"

namespace dravik_qes_core::sealrunner_child {

using sign_proto::KeyKind;

// CKM_RSA_PKCS for rsa (over a DigestInfo), CKM_ECDSA for the curves (over the digest).
CK_MECHANISM_TYPE key_kind_mechanism(KeyKind kind);

// The DER of the namedCurve OID as CKA_EC_PARAMS holds it; empty for rsa.
std::span<const std::uint8_t> key_kind_curve_der(KeyKind kind);

// 64, 96, 132 for the curves; 0 for rsa.
std::size_t key_kind_raw_ecdsa_len(KeyKind kind);

// The 19-byte SHA-256 DigestInfo prefix of RFC 8017 that an RSA key signs before the digest.
std::span<const std::uint8_t> sha256_digest_info_prefix();

// The kind to sign with, from the requested kind (none when absent) and what
// the token says of the key: its CKA_KEY_TYPE when known, and its
// CKA_EC_PARAMS when readable. A failure is KeyResolutionFailed or UnsupportedKeyType.
std::variant<KeyKind, SignOutcome> key_kind_check(std::optional<KeyKind> requested, bool type_known,
                                                  CK_KEY_TYPE key_type,
                                                  const std::optional<std::vector<std::uint8_t>>& ec_params);

// The Turkish text of a digest that does not fit the kind:
// "{word} anahtarı {n} baytlık özet imzalar, {got} bayt geldi".
std::string digest_mismatch_text(KeyKind kind, std::size_t got);

}  // namespace dravik_qes_core::sealrunner_child
