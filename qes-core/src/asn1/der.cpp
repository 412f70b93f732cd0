/*
 * Writes and reads DER elements, each a tag, a length and content. The writers work from the
 * inside out: content is encoded first and then wrapped by tlv, which takes its length from the
 * finished bytes. The readers build on read_element, which accepts only the shortest length form
 * and only elements that fit. The pieces they return are views into the caller's buffer, which
 * must outlive them.
 */
#include "asn1/der.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace dravik_qes_core::asn1::der {

void append_length(Bytes& out, std::size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  // The length bytes are gathered lowest first and written in reverse: 300 becomes 82 01 2C.
  std::uint8_t buf[sizeof(std::size_t)];
  int n = 0;
  while (len > 0) {
    buf[n++] = static_cast<std::uint8_t>(len & 0xFF);
    len >>= 8;
  }
  out.push_back(static_cast<std::uint8_t>(0x80 | n));
  while (n > 0) out.push_back(buf[--n]);
}

Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out;
  // Room for the tag and up to five length octets; a longer length merely makes the vector grow.
  out.reserve(content.size() + 6);
  out.push_back(tag);
  append_length(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes tlv(std::uint8_t tag, std::string_view content) {
  return tlv(tag, Bytes(content.begin(), content.end()));
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

Bytes sequence(const std::vector<Bytes>& elements) {
  Bytes content;
  for (const Bytes& e : elements) content.insert(content.end(), e.begin(), e.end());
  return tlv(0x30, content);
}

std::optional<Bytes> set_of(std::vector<Bytes> elements) {
  // Byte-wise order is enough for complete elements, since none can be the beginning of a
  // different one. Sorting also puts equal elements side by side, so comparing neighbours finds
  // every duplicate.
  std::sort(elements.begin(), elements.end());
  for (std::size_t i = 1; i < elements.size(); ++i) {
    if (elements[i] == elements[i - 1]) return std::nullopt;
  }
  Bytes content;
  for (const Bytes& e : elements) content.insert(content.end(), e.begin(), e.end());
  return tlv(0x31, content);
}

namespace {
void append_base128(Bytes& out, std::uint64_t v) {
  // Ten groups of seven bits hold any 64-bit value.
  std::uint8_t buf[10];
  int n = 0;
  do {
    buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v > 0);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(buf[--n] | 0x80));
  out.push_back(buf[0]);
}
}  // namespace

// Throws std::invalid_argument when an arc is empty, not a decimal number or too large for 64
// bits, or when there are fewer than two arcs.
Bytes oid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::size_t pos = 0;
  // The <= lets a trailing dot yield one more, empty arc, which is then refused.
  while (pos <= dotted.size()) {
    std::size_t dot = dotted.find('.', pos);
    if (dot == std::string_view::npos) dot = dotted.size();
    std::uint64_t v = 0;
    auto r = std::from_chars(dotted.data() + pos, dotted.data() + dot, v);
    if (r.ec != std::errc() || r.ptr != dotted.data() + dot) throw std::invalid_argument("der: bad OID");
    arcs.push_back(v);
    pos = dot + 1;
  }
  if (arcs.size() < 2) throw std::invalid_argument("der: bad OID");
  Bytes content;
  // The first two arcs share one number: "1.2.840" starts with 1 * 40 + 2 = 42 and encodes as 06
  // 03 2A 86 48.
  append_base128(content, arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) append_base128(content, arcs[i]);
  return tlv(0x06, content);
}

Bytes octet_string(const Bytes& content) { return tlv(0x04, content); }
// The octets are written as given, with no sign byte added, so the caller supplies a finished
// INTEGER content.
Bytes integer_from_content(const Bytes& content) { return tlv(0x02, content); }
Bytes null_value() { return Bytes{0x05, 0x00}; }

std::optional<Element> read_element(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return std::nullopt;
  Element e;
  e.tag = data[0];
  if ((e.tag & 0x1F) == 0x1F) return std::nullopt;
  std::uint8_t l0 = data[1];
  if (l0 < 0x80) {
    e.header_len = 2;
    e.content_len = l0;
  } else {
    std::size_t n = l0 & 0x7F;
    if (n == 0 || n > sizeof(std::size_t) || size < 2 + n) return std::nullopt;
    // A leading zero byte, or below a long form for a length under 128, means that a shorter form
    // existed, which DER forbids.
    if (data[2] == 0) return std::nullopt;
    std::size_t len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | data[2 + i];
    if (len < 0x80) return std::nullopt;
    e.header_len = 2 + n;
    e.content_len = len;
  }
  // Compares with the bytes left instead of adding, since a sum with a huge length could wrap
  // around.
  if (e.content_len > size - e.header_len) return std::nullopt;
  return e;
}

std::optional<std::vector<Tlv>> split_elements(std::span<const std::uint8_t> bytes) {
  std::vector<Tlv> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto e = read_element(bytes.data() + pos, bytes.size() - pos);
    if (!e) return std::nullopt;
    out.push_back({e->tag, bytes.subspan(pos + e->header_len, e->content_len), bytes.subspan(pos, e->total())});
    pos += e->total();
  }
  return out;
}

// Bytes behind the element make it fail, as does another tag.
std::optional<Tlv> whole_element(std::span<const std::uint8_t> bytes, std::uint8_t tag) {
  auto e = read_element(bytes.data(), bytes.size());
  if (!e || e->tag != tag || e->total() != bytes.size()) return std::nullopt;
  return Tlv{e->tag, bytes.subspan(e->header_len, e->content_len), bytes};
}

// Empty content passes.
bool printable_string_chars(std::span<const std::uint8_t> content) {
  constexpr std::string_view kMarks = " '()+,-./:=?";
  for (const std::uint8_t c : content) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    kMarks.find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace dravik_qes_core::asn1::der
