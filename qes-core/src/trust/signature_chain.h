// The chain of a certificate through a pool that other parties handed over, linked by signature: each issuer's
// key verifies the certificate below it, so a certificate that only carries the right name never joins.
#pragma once

#include <span>
#include <vector>

#include "x509/cert_readers.h"

namespace dravik_qes_core::trust {

// `signer` first, then each issuer found in `pool` whose subject is the certificate's issuer name and whose key
// verifies its signature, up to a self-issued certificate, a certificate without such an issuer, or ten links.
// No pool certificate is used twice. An unreadable `signer` gives just `signer`.
std::vector<x509::Der> chain_by_signature(const x509::Der& signer, std::span<const x509::Der> pool);

}  // namespace dravik_qes_core::trust
