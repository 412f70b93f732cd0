// Reads PDF values straight from the file's bytes, keeping key order and string forms the object reader loses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "incremental/pdf_value.h"

namespace dravik_qes_core::incremental {

using ByteView = std::span<const std::uint8_t>;

// The bytes of a text view, for the readers below.
inline ByteView as_bytes(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// What a dictionary that names one key twice gives: the later value (as most readers take it), or an error
// (for a dictionary that is written again, where readers that take the earlier value would see another one).
enum class DuplicateKeys : std::uint8_t { LastWins, Refuse };

// Parses one direct value at `pos` (references "n g R" included); `pos` moves past it.
std::expected<PdfValue, std::string> parse_value_at(ByteView bytes, std::size_t& pos,
                                                    DuplicateKeys duplicates = DuplicateKeys::LastWins);

// Parses "n g obj <value>" at `offset`; a dictionary followed by "stream" becomes a PdfStream.
std::expected<std::pair<ObjectRef, PdfValue>, std::string> parse_indirect_object_at(
    ByteView bytes, std::size_t offset, DuplicateKeys duplicates = DuplicateKeys::LastWins);

// The trailer dictionary of the cross-reference section at `offset`: the
// dictionary after "trailer" for a classic table, the stream dictionary for a
// cross-reference stream.
std::expected<PdfDict, std::string> parse_trailer_at(ByteView bytes, std::uint64_t offset,
                                                     DuplicateKeys duplicates = DuplicateKeys::LastWins);

}  // namespace dravik_qes_core::incremental
