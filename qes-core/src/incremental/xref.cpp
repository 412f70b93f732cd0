#include "incremental/xref.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "pdf/char_class.h"
#include "pdf/lexer.h"

namespace dravik_qes_core::incremental {

std::optional<std::size_t> rfind_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  std::size_t at = haystack.rfind(needle);
  if (at == std::string_view::npos || at < from) return std::nullopt;
  return at;
}

// The end of the previous revision read as the format writes it and readers read it: the last "startxref"
// keyword, PDF white space only (a comment, VT, NEL or NO-BREAK SPACE there is not white space to any reader
// that keeps to the format), then the digits of the offset, ended by white space, a delimiter or the end of
// the file. Anything else gives none: the new revision's /Prev must never name a section a reader did not use.
std::optional<std::uint64_t> find_startxref(std::string_view bytes) {
  auto at = rfind_bytes(bytes, "startxref");
  if (!at) return std::nullopt;
  std::size_t i = *at + 9;
  const std::size_t keyword_end = i;
  while (i < bytes.size() && pdf::is_pdf_space(static_cast<std::uint8_t>(bytes[i])) &&
         !pdf::is_pdf_disputed_space(static_cast<std::uint8_t>(bytes[i]))) {
    ++i;
  }
  if (i == keyword_end) return std::nullopt;
  const std::size_t start = i;
  while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
  if (i == start) return std::nullopt;
  if (i < bytes.size() && (pdf::is_pdf_regular(static_cast<std::uint8_t>(bytes[i])) ||
                           pdf::is_pdf_disputed_space(static_cast<std::uint8_t>(bytes[i])))) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto r = std::from_chars(bytes.data() + start, bytes.data() + i, value);
  if (r.ec != std::errc()) return std::nullopt;
  return value;
}

bool prev_section_is_table(std::string_view bytes, std::uint64_t offset) {
  if (offset >= bytes.size()) return false;
  auto t = pdf::Lexer(bytes, static_cast<std::size_t>(offset)).next();
  return t && t->kind == pdf::TokenKind::Keyword && t->raw == "xref";
}

std::string incremental_xref_write(std::vector<XrefRecord> records, std::uint64_t xref_offset,
                                   std::uint32_t size, std::string_view root_text,
                                   const std::optional<std::string>& info_text, std::string_view id_text,
                                   std::uint64_t prev_startxref) {
  std::stable_sort(records.begin(), records.end(),
                   [](const XrefRecord& a, const XrefRecord& b) { return a.num < b.num; });
  std::string out = "xref\n";
  // The free head first, then runs of consecutive numbers.
  out += "0 1\n0000000000 65535 f \n";
  std::size_t i = 0;
  while (i < records.size()) {
    std::size_t j = i + 1;
    while (j < records.size() && records[j].num == records[j - 1].num + 1) ++j;
    if (records[i].num == 0) {
      // Object 0 is always the free head; a record for it cannot be written.
      i = j;
      continue;
    }
    out += fmt::format("{} {}\n", records[i].num, j - i);
    for (std::size_t k = i; k < j; ++k) out += fmt::format("{:010} {:05} n \n", records[k].offset, records[k].gen);
    i = j;
  }
  out += fmt::format("trailer\n<</Size {}/Root {}", size, root_text);
  if (info_text) out += fmt::format("/Info {}", *info_text);
  out += fmt::format("/ID {}/Prev {}>>\nstartxref\n{}\n%%EOF\n", id_text, prev_startxref, xref_offset);
  return out;
}

std::expected<std::string, std::string> byte_range_text(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::string text = fmt::format("0 {} {} {}", a, b, c);
  if (text.size() > kByteRangePlaceholder.size()) return std::unexpected("ByteRange does not fit its placeholder");
  text.resize(kByteRangePlaceholder.size(), ' ');
  return text;
}

std::expected<void, std::string> byte_range_patch(std::string& buffer, std::string_view text, std::size_t from) {
  if (text.size() != kByteRangePlaceholder.size()) return std::unexpected("ByteRange does not fit its placeholder");
  auto at = rfind_bytes(buffer, kByteRangePlaceholder, from);
  if (!at) return std::unexpected("ByteRange placeholder not found");
  std::copy(text.begin(), text.end(), buffer.begin() + static_cast<std::ptrdiff_t>(*at));
  return {};
}

}  // namespace dravik_qes_core::incremental
