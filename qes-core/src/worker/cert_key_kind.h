// The signer certificate's key kind as token work reports it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "pkcs11/token_worker_error.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::worker {

// x509::cert_key_kind with its failures as TokenWorkerError: DerParse when the certificate does not
// read, UnsupportedKeyType for a key no signer uses.
std::expected<x509::SignerKeyKind, pkcs11::TokenWorkerError> signer_cert_key_kind(
    std::span<const std::uint8_t> cert_der);

// The key kind a signing request takes from its certificate: signer_cert_key_kind, and an RSA key under
// 2048 bits (or one whose size cannot be measured, counted as 0) refused as UnsupportedKeyType.
std::expected<x509::SignerKeyKind, pkcs11::TokenWorkerError> spki_algorithm_for_worker(
    std::span<const std::uint8_t> cert_der);

}  // namespace dravik_qes_core::worker
