// Cross-reference sections and object-stream indexes read through the lexer: classic tables, the decoded
// data of cross-reference streams, and the number/offset pairs at the head of an object stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik_qes_core::pdf {

struct XrefEntry {
  enum class Type : std::uint8_t { Free, InFile, InStream };
  std::uint32_t num = 0;
  Type type = Type::Free;
  std::uint64_t where = 0;  // byte offset (InFile), object stream number (InStream), next free (Free)
  std::uint32_t which = 0;  // generation (InFile, Free), index in the object stream (InStream)
  bool operator==(const XrefEntry&) const = default;
};

// No more entries than this in one section or object stream: a reader of a hostile file stops here.
inline constexpr std::size_t kMaxXrefEntries = 8'388'608;

struct XrefTable {
  std::vector<XrefEntry> entries;
  std::size_t trailer = 0;  // offset just after the "trailer" keyword
};

// The classic "xref" table at `offset`, up to its "trailer" keyword.
std::expected<XrefTable, std::string> read_xref_table(std::string_view bytes, std::size_t offset,
                                                      std::size_t max_entries = kMaxXrefEntries);

// The entries of a cross-reference stream from its decoded data, field widths /W and /Index pairs
// (first number, count); an empty index means one subsection from 0 of `size` entries.
std::expected<std::vector<XrefEntry>, std::string> decode_xref_stream(
    std::string_view data, std::array<std::uint32_t, 3> widths,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& index, std::uint32_t size,
    std::size_t max_entries = kMaxXrefEntries);

// The objects of an object stream: number and offset in the decoded data (/First already added), read
// from the `count` (/N) pairs at its head.
std::expected<std::vector<std::pair<std::uint32_t, std::size_t>>, std::string> read_object_stream_index(
    std::string_view data, std::size_t count, std::size_t first, std::size_t max_objects = kMaxXrefEntries);

}  // namespace dravik_qes_core::pdf
