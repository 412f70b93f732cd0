// ecdsa_raw_to_der: a card's raw r||s ECDSA signature as a DER ECDSA-Sig-Value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dravik_qes_core::sealrunner_child {

// The two halves become minimal DER INTEGERs (a leading 0x00 when the top bit
// is set) in a SEQUENCE. None for an empty or odd-length value, or a half
// that is all zero.
std::optional<std::vector<std::uint8_t>> ecdsa_raw_to_der(std::span<const std::uint8_t> raw);

}  // namespace dravik_qes_core::sealrunner_child
