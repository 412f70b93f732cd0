/*
 * Turns a cross-reference section or the head of an object stream into a plain list, returning an
 * error text at the first value that does not fit. The three readers keep no state between calls:
 * two pull tokens through next_integer(), while the stream decoder walks fixed-width binary rows.
 * Declared counts are checked against a cap before their entries are read or space is reserved for
 * them. Following the trailer is left to the caller, who gets its offset.
 */
#include "pdf/xref_reader.h"

#include "pdf/lexer.h"

namespace dravik_qes_core::pdf {

namespace {

// Accepts one integer token from 0 to `max` inclusive. Callers rely on that range for their later
// casts, so `max` must fit the type they narrow to.
std::expected<std::int64_t, std::string> next_integer(Lexer& lex, std::int64_t max, const char* what) {
  auto t = lex.next();
  if (!t) return std::unexpected(t.error());
  auto v = t->kind == TokenKind::Integer ? integer_value(t->raw) : std::nullopt;
  if (!v || *v < 0 || *v > max) {
    return std::unexpected(std::string("pdf: bad ") + what + " at offset " + std::to_string(t->offset));
  }
  return *v;
}

}  // namespace

std::expected<XrefTable, std::string> read_xref_table(std::string_view bytes, std::size_t offset,
                                                      std::size_t max_entries) {
  Lexer lex(bytes, offset);
  auto kw = lex.next();
  if (!kw) return std::unexpected(kw.error());
  if (kw->kind != TokenKind::Keyword || kw->raw != "xref") {
    return std::unexpected("pdf: no xref table at offset " + std::to_string(offset));
  }
  XrefTable table;
  for (;;) {
    // The position is saved so that a token other than "trailer" can be read again as the start of
    // a subsection.
    std::size_t save = lex.pos();
    auto t = lex.next();
    if (!t) return std::unexpected(t.error());
    if (t->kind == TokenKind::Keyword && t->raw == "trailer") {
      table.trailer = lex.pos();
      return table;
    }
    lex.seek(save);
    auto first = next_integer(lex, 0xFFFFFFFFll, "subsection start");
    if (!first) return std::unexpected(first.error());
    auto count = next_integer(lex, 0xFFFFFFFFll, "subsection count");
    if (!count) return std::unexpected(count.error());
    // Both values are below 2^32, so the 64-bit sum cannot wrap. Start 4294967295 with count 1
    // passes and with count 2 fails, which keeps first + i within 32 bits below.
    if (static_cast<std::uint64_t>(*first) + static_cast<std::uint64_t>(*count) > 0x100000000ull) {
      return std::unexpected("pdf: subsection past the largest object number");
    }
    // Entries from earlier subsections count too, so splitting a table into many subsections does
    // not get past the cap.
    if (table.entries.size() + static_cast<std::uint64_t>(*count) > max_entries) {
      return std::unexpected("pdf: too many cross-reference entries");
    }
    for (std::int64_t i = 0; i < *count; ++i) {
      auto where = next_integer(lex, 9'999'999'999ll, "xref offset");
      if (!where) return std::unexpected(where.error());
      auto gen = next_integer(lex, 65535, "xref generation");
      if (!gen) return std::unexpected(gen.error());
      auto type = lex.next();
      if (!type) return std::unexpected(type.error());
      if (type->kind != TokenKind::Keyword || (type->raw != "n" && type->raw != "f")) {
        return std::unexpected("pdf: bad xref entry type at offset " + std::to_string(type->offset));
      }
      table.entries.push_back({static_cast<std::uint32_t>(*first + i),
                               type->raw == "n" ? XrefEntry::Type::InFile : XrefEntry::Type::Free,
                               static_cast<std::uint64_t>(*where), static_cast<std::uint32_t>(*gen)});
    }
  }
}

std::expected<std::vector<XrefEntry>, std::string> decode_xref_stream(
    std::string_view data, std::array<std::uint32_t, 3> widths,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& index, std::uint32_t size,
    std::size_t max_entries) {
  // A field is gathered in 64 bits; a ninth byte would push the first one out.
  for (auto w : widths) {
    if (w > 8) return std::unexpected("pdf: xref stream field wider than 8 bytes");
  }
  std::size_t row = std::size_t{widths[0]} + widths[1] + widths[2];
  // With rows of no bytes, the length test below would pass for any count, since total * 0 is
  // never more than the data size.
  if (row == 0) return std::unexpected("pdf: xref stream fields all of width 0");
  auto sections = index;
  if (sections.empty()) sections.push_back({0, size});
  std::uint64_t total = 0;
  for (auto [first, count] : sections) {
    if (std::uint64_t{first} + count > 0x100000000ull) {
      return std::unexpected("pdf: subsection past the largest object number");
    }
    total += count;
  }
  if (total > max_entries) return std::unexpected("pdf: too many cross-reference entries");
  // This one test covers the reads in `field`, which has no bounds check of its own. Widths 1, 2,
  // 1 and 10 entries need 40 bytes; longer data is accepted and its tail ignored.
  if (total * row > data.size()) return std::unexpected("pdf: xref stream data shorter than its index");
  std::vector<XrefEntry> out;
  out.reserve(static_cast<std::size_t>(total));
  std::size_t pos = 0;
  // Reads a big-endian number and advances `pos`: bytes 1 and 44 give 1 * 256 + 44 = 300. A width
  // of 0 consumes nothing and gives `absent`.
  auto field = [&](std::uint32_t width, std::uint64_t absent) {
    if (width == 0) return absent;
    std::uint64_t v = 0;
    for (std::uint32_t k = 0; k < width; ++k) v = (v << 8) | static_cast<std::uint8_t>(data[pos++]);
    return v;
  };
  for (auto [first, count] : sections) {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t type = field(widths[0], 1);  // an absent type field means "in the file"
      std::uint64_t where = field(widths[1], 0);
      std::uint64_t which = field(widths[2], 0);
      // The skip comes after all three fields are read, so `pos` already stands at the next row
      // and later object numbers stay matched to their rows.
      if (type > 2) continue;  // unknown types are read as null references: no entry
      // A third field wider than 4 bytes can exceed 32 bits; it is refused rather than cut by the
      // cast below.
      if (which > 0xFFFFFFFFull) return std::unexpected("pdf: xref stream field out of range");
      auto t = type == 0 ? XrefEntry::Type::Free : type == 1 ? XrefEntry::Type::InFile : XrefEntry::Type::InStream;
      out.push_back({first + i, t, where, static_cast<std::uint32_t>(which)});
    }
  }
  return out;
}

std::expected<std::vector<std::pair<std::uint32_t, std::size_t>>, std::string> read_object_stream_index(
    std::string_view data, std::size_t count, std::size_t first, std::size_t max_objects) {
  if (count > max_objects) return std::unexpected("pdf: too many objects in an object stream");
  // Keeps `data.size() - first` below from wrapping and substr() within its range.
  if (first > data.size()) return std::unexpected("pdf: object stream /First past its data");
  // The lexer sees just the head, so a count larger than the pairs present cannot take numbers
  // from the objects' own data.
  Lexer lex(data.substr(0, first));
  std::vector<std::pair<std::uint32_t, std::size_t>> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto num = next_integer(lex, 0xFFFFFFFFll, "object stream number");
    if (!num) return std::unexpected(num.error());
    // With first 20 and 100 bytes of data, offsets 0 to 80 are accepted and stored as 20 to 100,
    // so a stored offset may equal the data size.
    auto off = next_integer(lex, static_cast<std::int64_t>(data.size() - first), "object stream offset");
    if (!off) return std::unexpected(off.error());
    out.push_back({static_cast<std::uint32_t>(*num), first + static_cast<std::size_t>(*off)});
  }
  return out;
}

}  // namespace dravik_qes_core::pdf
