// Reading the XML declaration: its three pseudo-attributes in their order and the encodings we decode.
#include "verify/tree/xml_declaration.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace dravik_qes_core::verify::tree {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only A to Z change, whatever the locale, so an encoding name compares without regard to case:
// "UTF-8" and "Utf-8" both become "utf-8".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// A cursor over the declaration's pseudo-attributes.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  // Skips white space; true when there was some.
  bool space() {
    const std::size_t from = i_;
    while (i_ < s_.size() && is_xml_space(s_[i_])) ++i_;
    // The answer matters as much as the skipping: the reader uses it to demand white space between
    // two pseudo-attributes.
    return i_ > from;
  }
  bool at_end() const { return i_ >= s_.size(); }
  // `name` Eq quoted-value, when the next name is `name`; none (and nothing consumed) otherwise.
  std::expected<std::optional<std::string_view>, std::string> pseudo(std::string_view name) {
    if (s_.substr(i_, name.size()) != name) return std::optional<std::string_view>();
    const std::size_t after = i_ + name.size();
    // A longer name that merely starts with `name` is not a match: for "version", the text
    // "versions=" gives none and leaves the cursor where it was.
    if (after < s_.size() && !is_xml_space(s_[after]) && s_[after] != '=') return std::optional<std::string_view>();
    i_ = after;
    space();
    // From here on the name has matched and the cursor has moved, so a fault is an error and no
    // longer "none".
    if (at_end() || s_[i_] != '=') return std::unexpected(fmt::format("'{}' has no value", name));
    ++i_;
    space();
    if (at_end() || (s_[i_] != '"' && s_[i_] != '\'')) return std::unexpected(fmt::format("'{}' is not quoted", name));
    const char quote = s_[i_];
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    const std::size_t close = s_.find(quote, i_ + 1);
    if (close == std::string_view::npos) return std::unexpected(fmt::format("'{}' is not closed", name));
    const std::string_view value = s_.substr(i_ + 1, close - i_ - 1);
    i_ = close + 1;
    return std::optional<std::string_view>(value);
  }

 private:
  std::string_view s_;
  // Never passes s_.size(), which keeps `substr(i_, ...)` from throwing.
  std::size_t i_ = 0;
};

// At least one digit must follow "1.": "1.0" and "1.10" pass, while "1." fails on its length and
// "2.0" on its prefix.
bool version_valid(std::string_view v) {
  return v.size() > 2 && v.starts_with("1.") &&
         std::all_of(v.begin() + 2, v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<XmlDeclaration, std::string> xml_declaration_read(std::string_view body) {
  XmlDeclaration out;
  // Skips "xml". The caller must pass at least these three characters, as substr throws on a
  // shorter body; exactly three leave an empty cursor and the missing-version error.
  Cursor c(body.substr(3));
  if (!c.space()) return std::unexpected("the XML declaration has no version");
  const auto version = c.pseudo("version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return std::unexpected("the XML declaration has no version");
  if (!version_valid(**version)) return std::unexpected(fmt::format("unsupported XML version '{}'", version->value().substr(0, 16)));
  // Tells whether white space stands before the next pseudo-attribute. Without it both blocks
  // below are skipped, so version="1.0"encoding="utf-8" ends as malformed at the last check.
  bool spaced = c.space();
  if (spaced) {
    const auto encoding = c.pseudo("encoding");
    if (!encoding) return std::unexpected(encoding.error());
    if (*encoding) {
      const std::string name = ascii_lower(**encoding);
      if (name == "us-ascii") {
        out.ascii = true;
      } else if (name != "utf-8") {
        return std::unexpected(fmt::format("declared encoding '{}' is not read (only UTF-8 and US-ASCII)",
                                           encoding->value().substr(0, 40)));
      }
      // Renewed only when an encoding was read. Without one the earlier space still counts, so
      // standalone may follow the version directly.
      spaced = c.space();
    }
  }
  if (spaced) {
    const auto standalone = c.pseudo("standalone");
    if (!standalone) return std::unexpected(standalone.error());
    if (*standalone) {
      if (**standalone != "yes" && **standalone != "no") return std::unexpected("standalone is neither yes nor no");
      c.space();
    }
  }
  // Catches whatever the fixed order did not consume, such as an encoding after standalone, a
  // repeated name or an unknown one.
  if (!c.at_end()) return std::unexpected("malformed XML declaration");
  return out;
}

}  // namespace dravik_qes_core::verify::tree
