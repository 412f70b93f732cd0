// The checks every direct time-stamping answer passes, with their codes and Turkish texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "tsa/tsa_failure.h"

namespace dravik_zozo_derez::tsa {

// 2xx passes; 401/403 TSA_AUTH_FAILED; 429 TSA_RATE_LIMITED; anything else TSA_UNAVAILABLE.
std::expected<void, TsaFailure> tsa_error_message(std::uint16_t status);

// The failure of a direct exchange for one of its codes: TSA_AUTH_FAILED,
// TSA_RATE_LIMITED, TSA_UNAVAILABLE, TSA_REJECTED, TSA_MALFORMED, TSA_NONCE_MISMATCH.
TsaFailure direct_failure(std::string_view code);

}  // namespace dravik_zozo_derez::tsa
