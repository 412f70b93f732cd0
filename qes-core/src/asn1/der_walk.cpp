/*
 * Walks over encoded elements in a caller's buffer and hands out views into it, so the buffer must
 * outlive the results. read_header interprets the tag and length, der_take_tlv adds the check that
 * the element fits, and the list functions repeat that step on the remaining bytes until none are
 * left.
 */
#include "asn1/der_walk.h"

#include "asn1/der.h"

namespace dravik_qes_core::asn1::walk {

namespace {

struct Header {
  std::uint8_t tag = 0;
  std::uint64_t header_len = 0;
  std::uint64_t content_len = 0;
};

std::optional<Header> read_header(View bytes) {
  if (bytes.size() < 2) return std::nullopt;
  Header h;
  h.tag = bytes[0];
  const std::uint8_t l0 = bytes[1];
  if (l0 < 0x80) {
    h.header_len = 2;
    h.content_len = l0;
    return h;
  }
  const std::size_t n = l0 & 0x7F;
  // 0x80, the indefinite form, arrives here as n == 0 and is refused.
  if (n == 0 || n > 4 || bytes.size() - 2 < n) return std::nullopt;
  std::uint64_t len = 0;
  for (std::size_t i = 0; i < n; ++i) len = (len << 8) | bytes[2 + i];
  h.header_len = 2 + n;
  h.content_len = len;
  return h;
}

}  // namespace

// For 30 82 01 00 the result is 4 + 256 = 260 even if only these four bytes are present, so
// callers compare it with their input themselves.
std::optional<std::uint64_t> der_element_len(View bytes) {
  auto h = read_header(bytes);
  if (!h) return std::nullopt;
  // Both parts are below 2^33, so the sum cannot wrap in 64 bits.
  return h->header_len + h->content_len;
}

std::optional<std::pair<DerElement, View>> der_take_tlv(View bytes) {
  auto h = read_header(bytes);
  if (!h) return std::nullopt;
  const std::uint64_t total = h->header_len + h->content_len;
  if (total < h->header_len || total > bytes.size()) return std::nullopt;
  DerElement e;
  e.tag = h->tag;
  e.content = bytes.subspan(static_cast<std::size_t>(h->header_len), static_cast<std::size_t>(h->content_len));
  e.encoding = bytes.first(static_cast<std::size_t>(total));
  return std::pair{e, bytes.subspan(static_cast<std::size_t>(total))};
}

std::optional<std::vector<DerElement>> der_elements(View bytes) {
  std::vector<DerElement> out;
  while (!bytes.empty()) {
    // Tested only while bytes remain, so exactly 256 elements that fill the input are still
    // accepted.
    if (out.size() == kMaxChildren) return std::nullopt;
    auto next = der_take_tlv(bytes);
    if (!next) return std::nullopt;
    out.push_back(next->first);
    bytes = next->second;
  }
  return out;
}

// Bytes behind the SEQUENCE are ignored, but its children must fill its content exactly.
std::optional<std::vector<DerElement>> der_sequence_children(View bytes) {
  auto first = der_take_tlv(bytes);
  if (!first || first->first.tag != 0x30) return std::nullopt;
  std::vector<DerElement> out;
  View rest = first->first.content;
  while (!rest.empty()) {
    auto next = der_take_tlv(rest);
    if (!next) return std::nullopt;
    out.push_back(next->first);
    rest = next->second;
  }
  return out;
}

void der_encode_length(std::uint64_t n, std::vector<std::uint8_t>& out) {
  // Guarantees that the cast below cannot cut off a large length.
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
  der::append_length(out, static_cast<std::size_t>(n));
}

}  // namespace dravik_qes_core::asn1::walk
