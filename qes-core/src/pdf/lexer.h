// The one PDF lexer: tokens read straight from a view of the document's bytes, with bounds on what one
// token or one nesting may take, so a hostile file cannot make a reader spend unbounded memory or time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::pdf {

// Bounds past which the lexer stops with an error instead of reading on.
struct LexLimits {
  int max_depth = 64;                          // open arrays and dictionaries at once
  std::size_t max_string = 16u * 1024 * 1024;  // bytes of one literal or hex string as written
  std::size_t max_number = 64;                 // characters of one number
  std::size_t max_token = 4096;                // characters of one name or keyword
};

enum class TokenKind {
  Integer,
  Real,
  Name,           // raw text starts with '/'
  LiteralString,  // raw text includes the outer parentheses
  HexString,      // raw text includes '<' and '>'
  Keyword,        // obj, endobj, R, true, null, stream, xref, startxref, ...
  ArrayOpen,
  ArrayClose,
  DictOpen,
  DictClose,
  BraceOpen,
  BraceClose,
  End,
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string_view raw;  // a view into the document
  std::size_t offset = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view bytes, std::size_t pos = 0, LexLimits limits = {})
      : b_(bytes), pos_(pos), limits_(limits) {}

  // The next token; End at the end of the bytes. White space and comments before it are skipped.
  std::expected<Token, std::string> next();
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  // Skips white space and comments (the bytes between tokens).
  void skip_space();
  int depth() const { return depth_; }

 private:
  std::expected<Token, std::string> literal_string(std::size_t start);
  std::expected<Token, std::string> hex_string(std::size_t start);
  std::expected<Token, std::string> regular(std::size_t start);

  std::string_view b_;
  std::size_t pos_;
  LexLimits limits_;
  int depth_ = 0;
};

// A name's text after its '/': "#" and two hex digits become one byte; any other "#" stays. The scans that
// look for a marker name anywhere in the bytes use this form, which keeps "#00" as a NUL byte.
std::string pdf_name_unescape(std::string_view token);
// The bytes a name stands for (raw text with its '/'): "#hh" becomes that byte; a '#' not followed by two hex
// digits is kept as written. "#00" is refused: a name cannot hold NUL.
std::expected<std::string, std::string> decode_name(std::string_view raw);
// The bytes of a literal string (raw text with its parentheses): escapes, octal codes, line continuations,
// and end-of-line forms read as LF.
std::expected<std::string, std::string> decode_literal_string(std::string_view raw);
// The bytes of a hex string (raw text with '<' and '>'); white space is skipped and an odd last digit is
// read as followed by 0.
std::expected<std::string, std::string> decode_hex_string(std::string_view raw);
// Integer token text ("+17", "-0"); none when out of range or not an integer.
std::optional<std::int64_t> integer_value(std::string_view raw);
// Number token text (integer or real: "+.5", "1.", "-.002").
std::optional<double> number_value(std::string_view raw);

// "N G obj" at `offset` (white space and comments allowed between and before the tokens).
struct ObjectHeader {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  std::size_t body = 0;  // offset just after "obj"
};
std::expected<ObjectHeader, std::string> read_object_header(std::string_view bytes, std::size_t offset);

// The offset after the last "startxref" keyword of the file, as readers take it: the last one wins, and
// anything after the number (an end marker, garbage or nothing) does not matter. White space and comments
// may stand between the keyword and the number.
std::optional<std::uint64_t> last_startxref(std::string_view bytes);

}  // namespace dravik_qes_core::pdf
