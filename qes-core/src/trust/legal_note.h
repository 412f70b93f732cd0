// Whether a signing certificate allows the legal note of the signature law on the stamp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trust/chain.h"

namespace dravik_qes_core::trust {

// True only when the certificate is qualified under a Turkish policy (no exclusion of the strict
// classification), carries the qualified-certificate statements, names an 11-digit serialNumber, is valid at
// `now` and chains to one of `anchors` (the built-in Turkish provider roots) or to one of `user_roots` (roots
// the user approved), with `pool` as extra path candidates.
bool legal_note_allowed(std::span<const std::uint8_t> der, const std::vector<Der>& pool, const std::vector<Der>& anchors,
                        const std::vector<Der>& user_roots, std::int64_t now);

}  // namespace dravik_qes_core::trust
