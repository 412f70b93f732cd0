// The classic cross-reference section and trailer of an appended revision, startxref reading and the ByteRange placeholder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::incremental {

// One entry of the new section: object number and offset of its first byte in the whole output.
struct XrefRecord {
  std::uint32_t num = 0;
  std::uint64_t offset = 0;
  // The generation the object is written with: a re-written input object keeps its own.
  std::uint16_t gen = 0;
  bool operator==(const XrefRecord&) const = default;
};

// "0" and three runs of ten zeros: the room the ByteRange text is written into.
inline constexpr std::string_view kByteRangePlaceholder = "0 0000000000 0000000000 0000000000";

// Offset of the needle's last occurrence, not before `from`.
std::optional<std::size_t> rfind_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// The offset after the last "startxref", read as the format writes it: PDF white space only, then digits.
std::optional<std::uint64_t> find_startxref(std::string_view bytes);

// Whether the section at the offset is a classic "xref" table.
bool prev_section_is_table(std::string_view bytes, std::uint64_t offset);

// The section, trailer, startxref and end marker. Records are sorted by number
// (stable); object 0 is the free head; subsections cut at gaps.
std::string incremental_xref_write(std::vector<XrefRecord> records, std::uint64_t xref_offset,
                                   std::uint32_t size, std::string_view root_text,
                                   const std::optional<std::string>& info_text, std::string_view id_text,
                                   std::uint64_t prev_startxref);

// "0 a b c" padded with spaces to the placeholder's length; an error text when
// the numbers need more room than the placeholder has (files of 10^10 bytes and more).
std::expected<std::string, std::string> byte_range_text(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Overwrites the last placeholder at or after `from` with the text (same length).
std::expected<void, std::string> byte_range_patch(std::string& buffer, std::string_view text, std::size_t from = 0);

}  // namespace dravik_qes_core::incremental
