// A 64-bit value over the set of certificate thumbprints that the card-software
// diagnosis listed, to notice a swapped card between a run and its re-run.
#pragma once

#include <cstdint>
#include <vector>

#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

// SipHash-1-3 with a zero key over the sorted, distinct thumbprints (their
// count as 8 little-endian bytes, then each text followed by 0xFF). Diagnoses
// whose listing failed are ignored.
std::uint64_t fingerprint_certs(const std::vector<real::ModuleDiagnosis>& diagnoses);

}  // namespace dravik_sistem_kontrol::engine
