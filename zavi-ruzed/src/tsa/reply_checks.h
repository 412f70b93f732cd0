// The checks every direct time-stamping answer passes, with their codes and Turkish texts.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "tsa/tsa_failure.h"

namespace dravik_zozo_derez::tsa {

// 2xx passes; 401/403 TSA_AUTH_FAILED; 429 TSA_RATE_LIMITED; anything else TSA_UNAVAILABLE.
std::expected<void, TsaFailure> tsa_error_message(std::uint16_t status);

// The body when it is a TimeStampResp granted (0) or granted with modifications (1) that carries a token;
// TSA_REJECTED for a refusing PKIStatus; TSA_MALFORMED for anything else (not DER, no token, empty).
std::expected<std::vector<std::uint8_t>, TsaFailure> tsa_reply_check(std::vector<std::uint8_t> body);

// The body when its token's TSTInfo nonce equals the request's 8 bytes; TSA_NONCE_MISMATCH for another
// nonce, a token without one, or a body that does not read.
std::expected<std::vector<std::uint8_t>, TsaFailure> tsa_nonce_check(std::vector<std::uint8_t> body,
                                                                     std::span<const std::uint8_t, 8> nonce);

// The failure of a direct exchange for one of its codes: TSA_AUTH_FAILED,
// TSA_RATE_LIMITED, TSA_UNAVAILABLE, TSA_REJECTED, TSA_MALFORMED, TSA_NONCE_MISMATCH.
TsaFailure direct_failure(std::string_view code);

}  // namespace dravik_zozo_derez::tsa
