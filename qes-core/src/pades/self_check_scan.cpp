/*
 * Picks keys, decimal numbers and object references out of raw PDF text by plain byte search,
 * without building objects. The views it returns point into the caller's bytes, so those bytes
 * must outlive them. trailer_number and fields_array go through find_key to the byte after a key,
 * while key_reference expects text that already starts there. Numbers end in one strict digit
 * parser, and text that does not read gives nothing, or the malformed flag for the field array.
 */
#include "pades/self_check_scan.h"

#include <charconv>
#include <limits>

#include "pdf/char_class.h"

namespace dravik_qes_core::pades::self_check_scan {
namespace {

// "()<>[]{}/%": the byte after a whole-token key may be one of these.
bool key_delimiter(char c) { return pdf::is_pdf_delimiter(static_cast<std::uint8_t>(c)); }

// The separators of numbers and references: "[]<>/".
bool token_delimiter(char c) { return c == '[' || c == ']' || c == '<' || c == '>' || c == '/'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

// Tokens of `text` split at white-space and "[]<>/", at most `limit` of them.
std::vector<std::string_view> split_tokens(std::string_view text, std::size_t limit) {
  // Separators are dropped, so "[12 0 R]/X" gives "12", "0", "R" and "X". The limit ends the scan
  // early, which keeps a three-token lookup from walking the rest of the file.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (out.size() < limit) {
    while (i < text.size() && (is_white(text[i]) || token_delimiter(text[i]))) ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !is_white(text[i]) && !token_delimiter(text[i])) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Leading zeros pass ("007" is 7), but a sign or letter fails, and so does a value too large for
// T: "65536" read as 16 bits makes from_chars report out of range.
template <typename T>
std::optional<T> digits(std::string_view token) {
  if (token.empty()) return std::nullopt;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_white(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// An empty line comes back as an empty view, distinct from nothing at the end. The CR of a CRLF
// goes with the trim, and a final LF yields no further line.
std::optional<std::string_view> LineReader::next() {
  if (pos_ >= bytes_.size()) return std::nullopt;
  const std::size_t lf = bytes_.find('\n', pos_);
  const std::size_t end = lf == std::string_view::npos ? bytes_.size() : lf;
  std::string_view line = bytes_.substr(pos_, end - pos_);
  pos_ = lf == std::string_view::npos ? bytes_.size() : lf + 1;
  return trim(line);
}

std::vector<std::string_view> space_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint64_t> digits_u64(std::string_view token) { return digits<std::uint64_t>(token); }
std::optional<std::uint32_t> digits_u32(std::string_view token) { return digits<std::uint32_t>(token); }
std::optional<std::uint16_t> digits_u16(std::string_view token) { return digits<std::uint16_t>(token); }

// In "/Sizes 1 /Size 7" the key "/Size" first matches at 0, but the next byte is "s", so the
// search resumes at 5, matches at 9 and returns 14.
std::optional<std::size_t> find_key(std::string_view text, std::string_view key, std::size_t from) {
  std::size_t pos = from;
  while ((pos = text.find(key, pos)) != std::string_view::npos) {
    const std::size_t after = pos + key.size();
    if (after >= text.size() || is_white(text[after]) || key_delimiter(text[after])) return after;
    pos = after;
  }
  return std::nullopt;
}

std::string_view object_text_at(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size()) return {};
  const std::string_view rest = bytes.substr(offset);
  const std::size_t endobj = rest.find("endobj");
  std::string_view text = endobj == std::string_view::npos ? rest : rest.substr(0, endobj);
  const std::size_t stream = text.find("stream");
  // Requiring ">>" before the keyword keeps a name or string that merely contains "stream" from
  // cutting the dictionary short.
  if (stream != std::string_view::npos && trim(text.substr(0, stream)).ends_with(">>")) {
    text = text.substr(0, stream);
  }
  return text;
}

// "/Size 12/Root" gives 12. In "/Size/Root" the token is empty, so the result is nothing.
std::optional<std::uint64_t> trailer_number(std::string_view text, std::string_view key) {
  auto at = find_key(text, key);
  if (!at) return std::nullopt;
  std::size_t i = *at;
  while (i < text.size() && is_white(text[i])) ++i;
  const std::size_t start = i;
  while (i < text.size() && !is_white(text[i]) && !token_delimiter(text[i])) ++i;
  return digits_u64(text.substr(start, i - start));
}

// Opening brackets are separators here, so a reference that is the first element of an array reads
// like a direct one.
std::optional<incremental::ObjectRef> key_reference(std::string_view after_key) {
  const auto tokens = split_tokens(after_key, 3);
  if (tokens.size() != 3 || tokens[2] != "R") return std::nullopt;
  auto num = digits_u32(tokens[0]);
  auto gen = digits_u16(tokens[1]);
  if (!num || !gen) return std::nullopt;
  return incremental::ObjectRef{*num, *gen};
}

FieldsArray fields_array(std::string_view text) {
  FieldsArray out;
  auto at = find_key(text, "/Fields");
  if (!at) return out;
  out.present = true;
  std::size_t i = *at;
  while (i < text.size() && is_white(text[i])) ++i;
  const std::size_t close = text.find(']', i);
  // The size test comes before text[i] because the key may be the last thing in the text.
  if (i >= text.size() || text[i] != '[' || close == std::string_view::npos) {
    out.malformed = true;
    return out;
  }
  const auto tokens = split_tokens(text.substr(i + 1, close - i - 1), std::numeric_limits<std::size_t>::max());
  // References take three tokens each: "[4 0 R 7 0 R]" has six and gives two, and "[]" has none
  // and is a valid empty array.
  if (tokens.size() % 3 != 0) {
    out.malformed = true;
    return out;
  }
  for (std::size_t t = 0; t < tokens.size(); t += 3) {
    auto num = digits_u32(tokens[t]);
    auto gen = digits_u16(tokens[t + 1]);
    if (!num || !gen || tokens[t + 2] != "R") {
      out.malformed = true;
      // Refs read before the bad one are dropped, so a malformed array never carries a partial
      // list.
      out.refs.clear();
      return out;
    }
    out.refs.push_back({*num, *gen});
  }
  return out;
}

}  // namespace dravik_qes_core::pades::self_check_scan
