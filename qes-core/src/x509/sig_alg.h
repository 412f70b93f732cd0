// Signer key kinds and their digests, and the PKCS#1 v1.5 digest check used for fresh signatures.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace dravik_qes_core::x509 {

// One byte; the numbering of the signing child's key-kind argument.
enum class SignerKeyKind : std::uint8_t { Rsa = 0, EcP256 = 1, EcP384 = 2, EcP521 = 3 };

// 0 SHA-256, 1 SHA-384, 2 SHA-512, 255 none.
enum class DigestAlgId : std::uint8_t { Sha256 = 0, Sha384 = 1, Sha512 = 2, None = 255 };

// SHA-256 for 0, SHA-384 for 1, SHA-512 for any other value.
std::vector<std::uint8_t> compute_digest(DigestAlgId id, std::span<const std::uint8_t> bytes);

// SHA-1, only for comparing with hashes that other writers stored (the certHash of ESS v1); never for signing.
std::vector<std::uint8_t> sha1_digest(std::span<const std::uint8_t> bytes);

// rsa and ec-p256: SHA-256; ec-p384: SHA-384; ec-p521 (and any larger value): SHA-512.
// Also known as compute_digest_fixed.
std::vector<std::uint8_t> digest_for_key_kind(SignerKeyKind kind, std::span<const std::uint8_t> bytes);
DigestAlgId digest_id_for_key_kind(SignerKeyKind kind);

// Why a certificate's key kind could not be told: the certificate does not read, or its key is
// of a kind no signer uses. The callers map it to their own error types.
struct KeyKindError {
  enum class Kind : std::uint8_t { Unreadable, Unsupported };
  Kind kind = Kind::Unreadable;
  std::string text;
  bool operator==(const KeyKindError&) const = default;
};

// The key kind of a certificate, from its SubjectPublicKeyInfo.
std::expected<SignerKeyKind, KeyKindError> cert_key_kind(std::span<const std::uint8_t> cert_der);

// RSA PKCS#1 v1.5 over the DigestInfo of the digest (NULL parameters; with
// `lenient` also the form without parameters). False for a digest of the wrong length.
bool pkcs1v15_verify_digest(EVP_PKEY* rsa_key, DigestAlgId id, std::span<const std::uint8_t> digest,
                            std::span<const std::uint8_t> signature, bool lenient);

}  // namespace dravik_qes_core::x509
