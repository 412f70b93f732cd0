/*
 * Turns the cross-reference stream object at a byte offset into its entries. The object is parsed
 * for its dictionary, then the same bytes are scanned again with the lexer to find where the
 * stream data begins. /Length bytes from there are inflated and stripped of their row predictor
 * when the dictionary says so, and go to the decoder together with /W, /Index and /Size. Counts
 * and widths are range-checked before they are narrowed to 32 bits, and the first thing that does
 * not fit ends the read with an error text.
 */
#include "incremental/xref_stream_entries.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "incremental/raw_parse.h"
#include "pdf/flate.h"
#include "pdf/lexer.h"

namespace dravik_qes_core::incremental {

namespace {

// Where the "stream" keyword of the object at `offset` ends.
std::optional<std::size_t> stream_keyword_end(std::string_view bytes, std::size_t offset) {
  // Going token by token means that only a real keyword matches, not the letters "stream" within a
  // token of another kind. Stopping at "endobj" keeps the search from taking the stream of a later
  // object.
  pdf::Lexer lex(bytes, offset);
  while (true) {
    auto t = lex.next();
    if (!t || t->kind == pdf::TokenKind::End) return std::nullopt;
    if (t->kind != pdf::TokenKind::Keyword) continue;
    if (t->raw == "stream") return t->offset + t->raw.size();
    if (t->raw == "endobj") return std::nullopt;
  }
}

// The bytes of a PNG-predicted row set (predictors 10 to 15), undone in place; false on a row type that is
// not one of the five.
bool undo_png_predictor(std::string& data, std::size_t columns) {
  // A row is one type byte followed by `columns` data bytes, so 15 bytes at 4 columns are 3 rows
  // and give 12 bytes. A partial last row is refused.
  const std::size_t row = columns + 1;
  if (columns == 0 || data.size() % row != 0) return false;
  std::string out;
  out.reserve(data.size() / row * columns);
  // The first row has no row above it and is predicted from zeros.
  std::string prior(columns, '\0');
  for (std::size_t r = 0; r < data.size(); r += row) {
    const auto type = static_cast<std::uint8_t>(data[r]);
    std::string cur = data.substr(r + 1, columns);
    for (std::size_t i = 0; i < columns; ++i) {
      // `left` comes from `cur`, already undone up to here, so the columns must be taken in
      // ascending order. The casts keep bytes above 0x7F from turning negative.
      const int left = i > 0 ? static_cast<std::uint8_t>(cur[i - 1]) : 0;
      const int up = static_cast<std::uint8_t>(prior[i]);
      const int corner = i > 0 ? static_cast<std::uint8_t>(prior[i - 1]) : 0;
      int add = 0;
      switch (type) {
        case 0: break;
        case 1: add = left; break;
        case 2: add = up; break;
        case 3: add = (left + up) / 2; break;
        case 4: {
          // The neighbour closest to `p` is added, with ties going to left, then up. With left 10,
          // up 20 and corner 12, `p` is 18 and the distances are 8, 2 and 6, so 20 is added.
          const int p = left + up - corner;
          const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
          add = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
          break;
        }
        default: return false;
      }
      // The sum wraps at 256: 250 plus 10 gives 4.
      cur[i] = static_cast<char>((static_cast<std::uint8_t>(cur[i]) + add) & 0xFF);
    }
    out += cur;
    prior = cur;
  }
  data = std::move(out);
  return true;
}

}  // namespace

std::expected<std::vector<pdf::XrefEntry>, std::string> xref_stream_entries(std::string_view bytes, std::size_t offset) {
  auto obj = parse_indirect_object_at(as_bytes(bytes), offset, DuplicateKeys::Refuse);
  if (!obj) return std::unexpected(obj.error());
  const auto* stream = obj->second.get_if<PdfStream>();
  if (stream == nullptr) return std::unexpected("not a stream");
  const PdfDict& d = stream->dict;
  auto keyword_end = stream_keyword_end(bytes, offset);
  auto length = d.integer("Length");
  if (!keyword_end || !length || *length < 0) return std::unexpected("no stream data");
  std::size_t data_at = *keyword_end;
  // CR LF, a lone LF or a lone CR is stepped over. Each step is bounded, so `data_at` stays within
  // the file and the subtraction below cannot wrap.
  if (data_at < bytes.size() && bytes[data_at] == '\r') ++data_at;
  if (data_at < bytes.size() && bytes[data_at] == '\n') ++data_at;
  if (static_cast<std::uint64_t>(*length) > bytes.size() - data_at) return std::unexpected("data past the end");
  std::string data(bytes.substr(data_at, static_cast<std::size_t>(*length)));
  if (const PdfValue* filter = d.get("Filter")) {
    // The filter may be a bare name or an array holding exactly one; an empty or longer array
    // stays an array and fails the name test.
    const PdfValue* one = filter;
    if (const auto* a = filter->get_if<PdfArray>(); a != nullptr && a->items.size() == 1) one = &a->items[0];
    if (!one->is_name("FlateDecode")) return std::unexpected("a filter other than FlateDecode");
    // An entry has at most 24 bytes (three fields of up to 8), so 32 per entry leaves room for a
    // row type byte while still capping what a small input can expand to.
    auto inflated = pdf::inflate_limited(data, pdf::kMaxXrefEntries * 32);
    if (!inflated) return std::unexpected("the data does not inflate");
    data = std::move(*inflated);
    const PdfValue* parms = d.get("DecodeParms");
    if (parms != nullptr) {
      if (const auto* a = parms->get_if<PdfArray>(); a != nullptr && a->items.size() == 1) parms = &a->items[0];
    }
    const auto* p = parms != nullptr ? parms->get_if<PdfDict>() : nullptr;
    const auto predictor = p != nullptr ? p->integer("Predictor").value_or(1) : 1;
    // 10 and above are handled alike because each row carries its own type. `p` is not null here:
    // without a parameter dictionary the predictor is 1.
    if (predictor >= 10) {
      const auto columns = p->integer("Columns").value_or(1);
      if (columns < 1 || !undo_png_predictor(data, static_cast<std::size_t>(columns))) {
        return std::unexpected("a predictor that cannot be undone");
      }
    } else if (predictor != 1) {
      return std::unexpected("a predictor other than PNG");
    }
  }
  const auto* w = d.get("W") != nullptr ? d.get("W")->get_if<PdfArray>() : nullptr;
  if (w == nullptr || w->items.size() != 3) return std::unexpected("no /W");
  std::array<std::uint32_t, 3> widths{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* n = w->items[i].get_if<std::int64_t>();
    if (n == nullptr || *n < 0 || *n > 8) return std::unexpected("a /W width out of range");
    widths[i] = static_cast<std::uint32_t>(*n);
  }
  auto size = d.integer("Size");
  if (!size || *size < 0 || *size > static_cast<std::int64_t>(pdf::kMaxXrefEntries)) return std::unexpected("no /Size");
  // Pairs of first number and count: [0 1 20 3] means object 0 and objects 20 to 22. Without
  // /Index the list stays empty.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
  if (const PdfValue* iv = d.get("Index")) {
    const auto* a = iv->get_if<PdfArray>();
    if (a == nullptr || a->items.size() % 2 != 0) return std::unexpected("an odd /Index");
    for (std::size_t i = 0; i < a->items.size(); i += 2) {
      const auto* f = a->items[i].get_if<std::int64_t>();
      const auto* c = a->items[i + 1].get_if<std::int64_t>();
      if (f == nullptr || c == nullptr || *f < 0 || *c < 0 || *f > 0xFFFFFFFFll || *c > 0xFFFFFFFFll) {
        return std::unexpected("an /Index out of range");
      }
      index.emplace_back(static_cast<std::uint32_t>(*f), static_cast<std::uint32_t>(*c));
    }
  }
  return pdf::decode_xref_stream(data, widths, index, static_cast<std::uint32_t>(*size));
}

}  // namespace dravik_qes_core::incremental
