/*
 * Rewrites one BER element with definite lengths in two passes over the same bytes. The first,
 * measure, checks the structure and records a Node for each constructed element in the order they
 * start; the second, emit, walks the same order and takes the lengths from that list. Two passes
 * are needed because a definite length stands before its content, whose rewritten size is known
 * only after everything inside has been measured.
 */
#include "asn1/ber_definite.h"

#include "asn1/der.h"
#include "asn1/der_walk.h"

namespace dravik_qes_core::asn1 {

namespace {

using View = std::span<const std::uint8_t>;

struct Header {
  std::uint8_t tag = 0;
  std::size_t header_len = 0;
  bool indefinite = false;
  std::uint64_t content_len = 0;  // definite only
  bool constructed() const { return (tag & 0x20) != 0; }
};

// A definite element must fit into the bytes given, so callers can use its content length without
// another check. High tag numbers are refused because the header is read with a single tag byte.
std::optional<Header> read_header(View b) {
  if (b.size() < 2 || (b[0] & 0x1F) == 0x1F) return std::nullopt;
  Header h;
  h.tag = b[0];
  if (b[1] == 0x80) {
    if (!h.constructed()) return std::nullopt;
    h.header_len = 2;
    h.indefinite = true;
    return h;
  }
  const auto total = walk::der_element_len(b);
  if (!total || *total > b.size()) return std::nullopt;
  h.header_len = b[1] < 0x80 ? 2 : 2 + (b[1] & 0x7F);
  h.content_len = *total - h.header_len;
  return h;
}

bool end_of_contents(View b, std::size_t at) { return b.size() - at >= 2 && b[at] == 0 && b[at + 1] == 0; }

// One constructed element as it will be written, in the order the elements start.
struct Node {
  std::uint64_t content_len = 0;  // of the rewritten content
  bool changed = false;           // holds an indefinite length somewhere
  // Lets emit skip the records of a subtree that it copies whole.
  std::size_t below = 0;          // nodes of the constructed elements inside it
};

struct Measured {
  std::uint64_t read = 0;     // bytes of the input
  std::uint64_t written = 0;  // bytes of the output
  bool changed = false;
};

// Counts the octets that der::append_length will write: 127 takes 1, 128 takes 2 and 300 takes 3.
std::uint64_t length_octets(std::uint64_t n) {
  std::uint64_t octets = 1;
  if (n >= 0x80) {
    for (; n != 0; n >>= 8) ++octets;
  }
  return octets;
}

// First pass: reads the element, records each constructed one and what its rewritten content weighs.
std::optional<Measured> measure(View b, int depth, std::vector<Node>& nodes) {
  const auto h = read_header(b);
  if (!h) return std::nullopt;
  if (!h->constructed()) {
    const std::uint64_t total = h->header_len + h->content_len;
    return Measured{total, total, false};
  }
  // The outermost element has depth 0, so 64 nested constructed levels are read and a 65th is
  // refused.
  if (depth >= kBerMaxDepth) return std::nullopt;
  // The slot is reserved before the children add theirs, and filled by index afterwards because
  // the vector may move its storage as it grows.
  const std::size_t index = nodes.size();
  nodes.emplace_back();
  Node node;
  node.changed = h->indefinite;
  std::size_t at = h->header_len;
  const std::size_t end = h->indefinite ? b.size() : h->header_len + static_cast<std::size_t>(h->content_len);
  while (true) {
    if (h->indefinite && end_of_contents(b, at)) {
      at += 2;
      break;
    }
    if (!h->indefinite && at == end) break;
    // When an indefinite element lacks its end marker, this finally reads an empty span and fails,
    // which ends the loop.
    auto child = measure(b.subspan(at, end - at), depth + 1, nodes);
    if (!child) return std::nullopt;
    at += static_cast<std::size_t>(child->read);
    node.content_len += child->written;
    node.changed = node.changed || child->changed;
  }
  node.below = nodes.size() - index - 1;
  nodes[index] = node;
  // An unchanged element keeps its header even if the length is not in shortest form. 30 80 02 01
  // 05 00 00 reads 7 bytes and writes 5: 30 03 02 01 05.
  const std::uint64_t written = node.changed ? 1 + length_octets(node.content_len) + node.content_len : at;
  return Measured{at, written, node.changed};
}

// Second pass: writes the element with the lengths of the first.
std::size_t emit(View b, const std::vector<Node>& nodes, std::size_t& next, der::Bytes& out) {
  // Dereferenced unchecked because measure has already read this same header; emit must run only
  // after measure succeeded on the same bytes.
  const Header h = *read_header(b);
  if (!h.constructed() || !nodes[next].changed) {
    // Steps past this element's record and those inside it, so next points at the following
    // constructed element.
    if (h.constructed()) next += nodes[next].below + 1;
    const std::size_t total = h.header_len + static_cast<std::size_t>(h.content_len);
    out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(total));
    return total;
  }
  const Node& node = nodes[next++];
  out.push_back(h.tag);
  der::append_length(out, static_cast<std::size_t>(node.content_len));
  std::size_t at = h.header_len;
  const std::size_t end = h.indefinite ? b.size() : h.header_len + static_cast<std::size_t>(h.content_len);
  while (true) {
    if (h.indefinite && end_of_contents(b, at)) return at + 2;
    if (!h.indefinite && at == end) return at;
    at += emit(b.subspan(at, end - at), nodes, next, out);
  }
}

}  // namespace

std::optional<std::uint64_t> ber_element_len(std::span<const std::uint8_t> bytes) {
  std::vector<Node> nodes;
  const auto m = measure(bytes, 0, nodes);
  if (!m) return std::nullopt;
  return m->read;
}

std::optional<std::vector<std::uint8_t>> ber_definite(std::span<const std::uint8_t> bytes) {
  std::vector<Node> nodes;
  const auto m = measure(bytes, 0, nodes);
  if (!m) return std::nullopt;
  der::Bytes out;
  out.reserve(static_cast<std::size_t>(m->written));
  std::size_t next = 0;
  emit(bytes, nodes, next, out);
  return out;
}

}  // namespace dravik_qes_core::asn1
