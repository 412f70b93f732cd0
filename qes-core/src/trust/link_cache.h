// Certificate signatures already seen to verify, remembered by the exact bytes that decide the check.
#pragma once

#include <cstddef>

#include "trust/cert_cache.h"

namespace dravik_qes_core::trust {

// How many verified signatures are kept: the most recently used ones.
inline constexpr std::size_t kVerifiedLinkCapacity = 1024;

// A certificate's signature check reads only the certificate's own encoding (its signed part, algorithm and
// signature value) and the issuer's SubjectPublicKeyInfo: the pair of their SHA-256 digests names the check
// exactly. Only successes are kept; the checks that depend on the time or on the role of a certificate in a
// path are not signature checks and are never kept.
bool link_known_verified(const Sha256& child_der, const Sha256& issuer_spki);
void remember_verified_link(const Sha256& child_der, const Sha256& issuer_spki);

}  // namespace dravik_qes_core::trust
