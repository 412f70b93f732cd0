// The PAdES level of a document's most recent signature, as the verifier measures it with the built-in anchors and
// the signer's own root.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pades/input_digests.h"

namespace dravik_qes_core::lta {

using Bytes = std::vector<std::uint8_t>;

// 0 B-B, 1 B-T, 2 B-LT, 3 B-LTA.
inline constexpr std::uint8_t kLevelBB = 0;
inline constexpr std::uint8_t kLevelBT = 1;
inline constexpr std::uint8_t kLevelBLT = 2;
inline constexpr std::uint8_t kLevelBLTA = 3;

// The level of the last signature that is not a document timestamp (0 when there is none). The anchors are the
// built-in ones plus every certificate of `chain` whose subject equals its issuer; `now` is the validation time.
// `known` are SHA-256 states the caller took over first bytes of these same `pdf` bytes (see VerifyContext).
std::uint8_t latest_signature_level(std::string_view pdf, std::span<const Bytes> chain, std::int64_t now,
                                    std::span<const pades::InputDigests> known = {});
// The same at the current time.
std::uint8_t latest_signature_level(std::string_view pdf, std::span<const Bytes> chain,
                                    std::span<const pades::InputDigests> known = {});

}  // namespace dravik_qes_core::lta
