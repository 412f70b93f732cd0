// Tolerant DER walkers over a caller's buffer: element lengths, splits and child lists, without decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace dravik_qes_core::asn1::walk {

using View = std::span<const std::uint8_t>;

// One element inside the caller's buffer: its identifier octet as stored, its content octets and its
// whole encoding (identifier, length and content octets).
struct DerElement {
  std::uint8_t tag = 0;
  View content;
  View encoding;
};

// At most this many children are taken from one constructed element.
inline constexpr std::size_t kMaxChildren = 256;

// Total length (header and content) of the first element, read from its header only: the short form, or a
// long form of 1 to 4 length bytes (leading zero bytes accepted). Indefinite and 5+ byte lengths, and
// input shorter than the header, give nothing. The total is not compared with the input size.
std::optional<std::uint64_t> der_element_len(View bytes);

// The first element and the bytes behind it; nothing when its header does not read or it does not fit.
// The sum of header and content length is taken in 64 bits before it is compared with the input.
std::optional<std::pair<DerElement, View>> der_take_tlv(View bytes);
inline std::optional<std::pair<DerElement, View>> der_split_element(View bytes) { return der_take_tlv(bytes); }

// The elements that exactly tile `bytes`, in order (empty input: empty list). Nothing when one of them
// does not read, or when bytes remain after the 256th.
std::optional<std::vector<DerElement>> der_elements(View bytes);

// The children of the first element, which must be a SEQUENCE (tag 0x30); no limit on their number.
std::optional<std::vector<DerElement>> der_sequence_children(View bytes);

// Appends a definite DER length in its shortest form.
void der_encode_length(std::uint64_t n, std::vector<std::uint8_t>& out);

}  // namespace dravik_qes_core::asn1::walk
