// Minimal DER writer and reader: tag-length-value framing used to build CMS structures byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::asn1::der {

using Bytes = std::vector<std::uint8_t>;

// The definite length in its shortest DER form.
void append_length(Bytes& out, std::size_t len);
// tag, length, content.
Bytes tlv(std::uint8_t tag, const Bytes& content);
Bytes tlv(std::uint8_t tag, std::string_view content);
// Concatenation of already encoded elements.
Bytes concat(std::initializer_list<const Bytes*> parts);
Bytes sequence(const std::vector<Bytes>& elements);
// SET OF in DER order (ascending by encoding); nullopt when two elements are equal.
std::optional<Bytes> set_of(std::vector<Bytes> elements);
// OBJECT IDENTIFIER from dotted text (must be valid; the callers pass constants).
Bytes oid(std::string_view dotted);
Bytes octet_string(const Bytes& content);
Bytes integer_from_content(const Bytes& content);
Bytes null_value();

// One element read from a buffer.
struct Element {
  std::uint8_t tag = 0;
  std::size_t header_len = 0;   // tag and length octets
  std::size_t content_len = 0;
  std::size_t total() const { return header_len + content_len; }
};
// Reads the element at the start of `data` (single-byte tags, definite lengths
// in shortest form); nullopt when it does not fit or is not DER.
std::optional<Element> read_element(const std::uint8_t* data, std::size_t size);

// One element inside a buffer: its tag, its content and its whole encoding.
struct Tlv {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> content;
  std::span<const std::uint8_t> whole;
};
// The elements that exactly fill `bytes` (for example the content of a SEQUENCE);
// nullopt when one of them does not read.
std::optional<std::vector<Tlv>> split_elements(std::span<const std::uint8_t> bytes);
// The single element that `bytes` consists of, when it carries `tag`.
std::optional<Tlv> whole_element(std::span<const std::uint8_t> bytes, std::uint8_t tag);

// Every byte is of the PrintableString character set.
bool printable_string_chars(std::span<const std::uint8_t> content);

}  // namespace dravik_qes_core::asn1::der
