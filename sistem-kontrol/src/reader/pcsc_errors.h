// English descriptions of the PC/SC return codes, as the PC/SC layer words them.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravik_sistem_kontrol::reader {

inline constexpr std::uint32_t kScardFUnknownError = 0x80100014;

// A code outside the PC/SC error range (SCARD_F_INTERNAL_ERROR to
// SCARD_E_SERVER_TOO_BUSY) and the warning range (SCARD_W_UNSUPPORTED_CARD to
// SCARD_W_CACHE_ITEM_TOO_BIG) counts as SCARD_F_UNKNOWN_ERROR.
std::uint32_t normalize_pcsc_code(std::uint32_t code);

// The description of a (normalised) code.
std::string_view pcsc_error_text(std::uint32_t code);

}  // namespace dravik_sistem_kontrol::reader
