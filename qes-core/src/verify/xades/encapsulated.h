// XAdES encapsulated values (Base64 DER inside an element), timestamp token and method readers, and the SHA-2 digest
// state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "verify/c14n/canonical_sink.h"
#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::xades {

inline constexpr std::size_t kMaxEncapsulatedText = 44739248;   // exclusive bound on the Base64 text
inline constexpr std::size_t kMaxEncapsulatedValue = 33554432;  // 32 MiB of decoded bytes

std::optional<std::vector<std::uint8_t>> decode_encapsulated_value(const tree::XmlElement& element);
std::optional<std::vector<std::uint8_t>> read_encapsulated_timestamp(std::span<const tree::XmlNode> children);
std::optional<std::string> read_property_c14n_method(std::span<const tree::XmlNode> children);

// The digest state is the canonical digest sink: canonical XML can be written straight into it.
using DigestState = c14n::DigestSink;
// 0 SHA-256, 1 SHA-384, 2 SHA-512.
DigestState digest_state_new(std::uint8_t hash_id);
void digest_update(DigestState& state, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> digest_finish(DigestState& state);

}  // namespace dravik_qes_core::verify::xades
