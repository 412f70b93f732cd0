// BER as other tools write it (streamed CMS with indefinite lengths): the length of one element, and the same
// element with every indefinite length made definite so that the definite-length walkers can read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dravik_qes_core::asn1 {

// How deep constructed elements may nest before a BER reading gives up.
inline constexpr int kBerMaxDepth = 64;

// The whole length of the first element of `bytes`: an indefinite length is followed to its end-of-contents
// octets. Nothing when an element does not read (a high tag number, a length of 5+ bytes, a primitive
// element with an indefinite length, bytes missing) or nests deeper than kBerMaxDepth. Later bytes are ignored.
std::optional<std::uint64_t> ber_element_len(std::span<const std::uint8_t> bytes);

// The first element of `bytes` with every indefinite length replaced by the definite length of what it holds.
// Only the lengths change: every element that holds no indefinite length keeps its bytes exactly (signed
// attributes stay as they were signed), primitive contents are copied unchanged and a constructed string keeps
// its parts. Nothing when ber_element_len gives nothing.
std::optional<std::vector<std::uint8_t>> ber_definite(std::span<const std::uint8_t> bytes);

}  // namespace dravik_qes_core::asn1
