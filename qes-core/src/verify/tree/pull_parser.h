// Our XML 1.0 pull parser: markup events with raw bytes, nothing declared is applied and nothing is fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "verify/tree/line_end_reader.h"
#include "verify/tree/xml_names.h"

namespace dravik_qes_core::verify::tree {

enum class XmlEventKind : std::uint8_t {
  Start,        // body: name and raw attributes, between "<" and ">"
  Empty,        // body: name and raw attributes, between "<" and "/>"
  End,          // body: the name
  Text,         // body: raw text, never empty
  CData,        // body: the section's content
  Comment,      // body: the comment's content
  Declaration,  // body: the XML declaration between "<?" and "?>"
  Instruction,  // body: target, white space and data between "<?" and "?>"
  DocType,      // body: everything after "<!DOCTYPE" up to the closing ">"
  EndOfInput,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::EndOfInput;
  std::string_view body;  // valid until the next call of `next`
};

class XmlPullParser {
 public:
  explicit XmlPullParser(std::span<const std::uint8_t> input);

  // Whether every event body is a view of the input itself (it holds no CR to normalise).
  bool reads_input_in_place() const { return whole_; }

  // The next event, or an English description of the syntax error.
  std::expected<XmlEvent, std::string> next();

 private:
  bool fill();
  // Offset (from the unread position) of `needle` at or after `from`, reading more input as needed.
  std::optional<std::size_t> find(std::string_view needle, std::size_t from);
  bool have(std::size_t n);
  std::string_view unread(std::size_t from, std::size_t len) const {
    return win_.substr(pos_ + from, len);
  }
  std::expected<XmlEvent, std::string> tag();
  std::expected<XmlEvent, std::string> end_tag();
  std::expected<XmlEvent, std::string> bang();
  std::expected<XmlEvent, std::string> instruction();
  std::expected<XmlEvent, std::string> text();
  std::expected<XmlEvent, std::string> checked(XmlEventKind kind, std::size_t body_from, std::size_t body_len,
                                               std::size_t consumed);
  std::expected<XmlEvent, std::string> declaration(std::string_view body, std::size_t consumed);
  XmlEvent take(XmlEventKind kind, std::size_t body_from, std::size_t body_len, std::size_t consumed);

  LineEndReader reader_;
  std::string buf_;
  // What the parser reads: the input itself when it holds no CR (nothing to normalise, nothing copied),
  // else the normalised chunks gathered in `buf_`.
  std::string_view win_;
  bool whole_ = false;
  std::size_t pos_ = 0;
  bool started_ = false;       // the byte order mark test is done
  bool any_markup_ = false;    // something was read: a declaration is no longer allowed
  bool element_seen_ = false;  // a start tag was read: a document type is no longer allowed
  bool doctype_seen_ = false;
  std::string_view input_;  // the bytes as given, for the test of a document declared US-ASCII
  std::vector<std::string> open_;
};

// Strict UTF-8 with only XML characters (TAB, LF, CR and U+0020 and above, no surrogates, no U+FFFE/U+FFFF).
std::optional<std::string> xml_chars_check(std::string_view bytes);

// Resolves the five predefined entities and character references; `out` receives the text. The error is an
// English description (an undeclared entity, a bad reference, invalid UTF-8).
std::optional<std::string> xml_unescape(std::string_view raw, std::string& out);

}  // namespace dravik_qes_core::verify::tree
