// Checking a signature that came back from the card against the chosen certificate's public key.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "sign_proto/key_kind.h"

namespace dravik_qes_core::worker {

// True only when the certificate's key is of `kind` and `signature` is a valid
// signature over `digest` with it: RSA PKCS#1 v1.5 over the SHA-256
// DigestInfo, or a DER ECDSA-Sig-Value over the digest. The error is an
// English reason for the log, without key or signature bytes.
std::expected<void, std::string> verify_card_signature(std::span<const std::uint8_t> cert_der, sign_proto::KeyKind kind,
                                                       std::span<const std::uint8_t> digest,
                                                       std::span<const std::uint8_t> signature);

}  // namespace dravik_qes_core::worker
