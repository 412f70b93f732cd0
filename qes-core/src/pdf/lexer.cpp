/*
 * Splits PDF bytes into tokens, and turns the raw text of names, strings and numbers into values.
 * The first byte after white space and comments decides the kind of token, and a token's text is a
 * slice of the input, not a decoded copy. Decoding is a separate step that takes that raw text
 * with its delimiters still on. The object header and startxref readers each run a lexer of their
 * own from a given place.
 */
#include "pdf/lexer.h"

#include <charconv>
#include <cstdlib>

#include "pdf/char_class.h"

namespace dravik_qes_core::pdf {

namespace {

// Gives -1 for any other byte, so callers test the sign.
int hex_digit(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Without the cast, a byte from 0x80 up could arrive as a negative char.
bool space_at(std::string_view b, std::size_t i) { return is_pdf_space(static_cast<std::uint8_t>(b[i])); }
bool regular_at(std::string_view b, std::size_t i) { return is_pdf_regular(static_cast<std::uint8_t>(b[i])); }

std::string at_text(std::size_t offset) { return " at offset " + std::to_string(offset); }

// Digits with at most one sign in front and at most one '.' (at least one digit).
bool is_number_text(std::string_view t, bool& real) {
  // Holds a meaning only when the result is true: "1.2.3" sets it, then fails at the second '.'.
  // "-.5" and "4." are reals; "+" and "." fail for want of a digit.
  real = false;
  std::size_t i = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) i = 1;
  bool digit = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digit = true;
    } else if (t[i] == '.' && !real) {
      real = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

void Lexer::skip_space() {
  while (pos_ < b_.size()) {
    if (space_at(b_, pos_)) {
      ++pos_;
    } else if (b_[pos_] == '%') {
      while (pos_ < b_.size() && b_[pos_] != '\n' && b_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
}

// An error leaves pos_ at the start of the bad token, so another call fails the same way; only a
// number that is too long has already been passed.
std::expected<Token, std::string> Lexer::next() {
  skip_space();
  std::size_t start = pos_;
  if (pos_ >= b_.size()) return Token{TokenKind::End, b_.substr(b_.size()), b_.size()};
  auto one = [&](TokenKind kind, std::size_t len) {
    pos_ += len;
    return Token{kind, b_.substr(start, len), start};
  };
  // The depth is tested before it is raised: with max_depth 2, the third nested opener fails.
  auto open = [&](TokenKind kind, std::size_t len) -> std::expected<Token, std::string> {
    if (depth_ >= limits_.max_depth) return std::unexpected("pdf: objects nested too deeply" + at_text(start));
    ++depth_;
    return one(kind, len);
  };
  // One count serves arrays, dictionaries and braces, so "[ >>" passes here and pairing the kinds
  // is up to the caller. A closer with nothing open leaves the count at 0.
  auto close = [&](TokenKind kind, std::size_t len) {
    if (depth_ > 0) --depth_;
    return one(kind, len);
  };
  switch (b_[pos_]) {
    case '(': return literal_string(start);
    case ')': return std::unexpected("pdf: unbalanced ')'" + at_text(start));
    case '<':
      // This test must come first, since a hex string would fail on the second '<'.
      if (pos_ + 1 < b_.size() && b_[pos_ + 1] == '<') return open(TokenKind::DictOpen, 2);
      return hex_string(start);
    case '>':
      if (pos_ + 1 < b_.size() && b_[pos_ + 1] == '>') return close(TokenKind::DictClose, 2);
      return std::unexpected("pdf: stray '>'" + at_text(start));
    case '[': return open(TokenKind::ArrayOpen, 1);
    case ']': return close(TokenKind::ArrayClose, 1);
    case '{': return open(TokenKind::BraceOpen, 1);
    case '}': return close(TokenKind::BraceClose, 1);
    default: return regular(start);
  }
}

// Finds the end by counting parentheses: "(a(b)c)" is one token, the count going 1, 2, 1, 0.
std::expected<Token, std::string> Lexer::literal_string(std::size_t start) {
  std::size_t i = start + 1;
  int open = 1;
  while (i < b_.size()) {
    if (i - start > limits_.max_string) return std::unexpected("pdf: string too long" + at_text(start));
    char c = b_[i];
    // A backslash as the last byte takes i past the end, which ends the loop as an unterminated
    // string.
    if (c == '\\') {
      i += 2;  // the escaped byte cannot open or close
      continue;
    }
    if (c == '(') ++open;
    if (c == ')' && --open == 0) {
      pos_ = i + 1;
      return Token{TokenKind::LiteralString, b_.substr(start, pos_ - start), start};
    }
    ++i;
  }
  return std::unexpected("pdf: unterminated string" + at_text(start));
}

std::expected<Token, std::string> Lexer::hex_string(std::size_t start) {
  std::size_t i = start + 1;
  while (i < b_.size() && b_[i] != '>') {
    if (i - start > limits_.max_string) return std::unexpected("pdf: string too long" + at_text(start));
    if (hex_digit(b_[i]) < 0 && !space_at(b_, i)) return std::unexpected("pdf: bad hex string" + at_text(start));
    ++i;
  }
  if (i >= b_.size()) return std::unexpected("pdf: unterminated hex string" + at_text(start));
  pos_ = i + 1;
  return Token{TokenKind::HexString, b_.substr(start, pos_ - start), start};
}

std::expected<Token, std::string> Lexer::regular(std::size_t start) {
  std::size_t i = start;
  if (b_[i] == '/') ++i;
  while (i < b_.size() && regular_at(b_, i)) {
    // Exactly max_token bytes pass, a leading slash included; the error needs one more regular
    // byte.
    if (i - start >= limits_.max_token) return std::unexpected("pdf: token too long" + at_text(start));
    ++i;
  }
  std::string_view text = b_.substr(start, i - start);
  pos_ = i;
  // The text is never empty here: next() has dealt with white space and the other delimiters, so
  // the first byte is '/' or regular. A lone "/" is a name too.
  if (text[0] == '/') return Token{TokenKind::Name, text, start};
  bool real = false;
  if (is_number_text(text, real)) {
    if (text.size() > limits_.max_number) return std::unexpected("pdf: number too long" + at_text(start));
    return Token{real ? TokenKind::Real : TokenKind::Integer, text, start};
  }
  return Token{TokenKind::Keyword, text, start};
}

// A '#' without two hex digits after it stays as written. Decoded bytes are not read again:
// "#2341" gives "#41", not "A".
std::string pdf_name_unescape(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '#' && i + 2 < token.size() && hex_digit(token[i + 1]) >= 0 && hex_digit(token[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(token[i + 1]) * 16 + hex_digit(token[i + 2]));
      i += 2;
    } else {
      out += token[i];
    }
  }
  return out;
}

std::expected<std::string, std::string> decode_name(std::string_view raw) {
  if (raw.empty() || raw[0] != '/') return std::unexpected("pdf: not a name");
  std::string out = pdf_name_unescape(raw.substr(1));
  // NUL is white space, so a name token cannot hold it as written: a NUL here came from "#00".
  if (out.find('\0') != std::string::npos) return std::unexpected("pdf: NUL in a name");
  return out;
}

std::expected<std::string, std::string> decode_literal_string(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '(' || raw.back() != ')') return std::unexpected("pdf: not a literal string");
  std::string_view s = raw.substr(1, raw.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      // CR and CR LF inside a string both read as LF.
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) break;
    c = s[i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case '\r':
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        break;  // a line continuation
      case '\n': break;
      default:
        // Takes one to three octal digits: "\1234" gives 'S' (octal 123 is 83), then a plain '4'.
        if (c >= '0' && c <= '7') {
          int v = 0;
          std::size_t n = 0;
          while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
            v = v * 8 + (s[i] - '0');
            ++i;
            ++n;
          }
          // The digit loop stops one past the last digit and the outer loop steps on by itself, so
          // without this a byte would be lost.
          --i;
          // Three digits can exceed a byte, and the high bit is dropped: "\777" is 511 and gives
          // 255.
          out += static_cast<char>(v & 0xFF);
        } else {
          out += c;  // \( \) \\ and an unknown escape stand for the byte itself
        }
    }
  }
  return out;
}

// Digits pair up across white space, and a last odd digit counts as if a 0 followed: "<4 1 5>"
// gives 0x41 and 0x50.
std::expected<std::string, std::string> decode_hex_string(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '<' || raw.back() != '>') return std::unexpected("pdf: not a hex string");
  std::string out;
  int high = -1;
  for (char c : raw.substr(1, raw.size() - 2)) {
    int d = hex_digit(c);
    if (d < 0) {
      if (is_pdf_space(static_cast<std::uint8_t>(c))) continue;
      return std::unexpected("pdf: bad hex string");
    }
    if (high < 0) {
      high = d;
    } else {
      out += static_cast<char>(high * 16 + d);
      high = -1;
    }
  }
  if (high >= 0) out += static_cast<char>(high * 16);
  return out;
}

std::optional<std::int64_t> integer_value(std::string_view raw) {
  bool real = false;
  if (!is_number_text(raw, real) || real) return std::nullopt;
  // from_chars takes a leading '-' but not a '+'.
  if (raw[0] == '+') raw.remove_prefix(1);
  std::int64_t v = 0;
  auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // A value outside 64 bits gives nothing instead of being clipped.
  if (r.ec != std::errc() || r.ptr != raw.data() + raw.size()) return std::nullopt;
  return v;
}

std::optional<double> number_value(std::string_view raw) {
  bool real = false;
  // Also keeps out forms strtod would accept, such as "1e5", "inf" or "0x10".
  if (!is_number_text(raw, real)) return std::nullopt;
  std::string text(raw);  // strtod wants a terminated string; numbers are short
  return std::strtod(text.c_str(), nullptr);
}

std::expected<ObjectHeader, std::string> read_object_header(std::string_view bytes, std::size_t offset) {
  if (offset >= bytes.size()) return std::unexpected("pdf: object offset past the end" + at_text(offset));
  Lexer lex(bytes, offset);
  auto num = lex.next();
  if (!num) return std::unexpected(num.error());
  auto gen = lex.next();
  if (!gen) return std::unexpected(gen.error());
  auto kw = lex.next();
  if (!kw) return std::unexpected(kw.error());
  auto n = num->kind == TokenKind::Integer ? integer_value(num->raw) : std::nullopt;
  auto g = gen->kind == TokenKind::Integer ? integer_value(gen->raw) : std::nullopt;
  // The ranges make the casts below lossless. Since '<' ends a regular run, "12 0 obj<<" reads as
  // a header, while "12 0 objx" does not.
  if (!n || !g || kw->kind != TokenKind::Keyword || kw->raw != "obj" || *n < 0 || *n > 0xFFFFFFFFll || *g < 0 ||
      *g > 0xFFFF) {
    return std::unexpected("pdf: no object header" + at_text(offset));
  }
  return ObjectHeader{static_cast<std::uint32_t>(*n), static_cast<std::uint16_t>(*g), lex.pos()};
}

std::optional<std::uint64_t> last_startxref(std::string_view bytes) {
  // Searches from the end because each incremental update appends a startxref of its own, and the
  // newest one counts.
  std::size_t at = bytes.rfind("startxref");
  if (at == std::string_view::npos) return std::nullopt;
  Lexer lex(bytes, at + 9);
  auto tok = lex.next();
  // integer_value would accept a sign; refusing it here keeps the value from being negative when
  // cast to unsigned.
  if (!tok || tok->kind != TokenKind::Integer || tok->raw[0] == '+' || tok->raw[0] == '-') return std::nullopt;
  auto v = integer_value(tok->raw);
  if (!v) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

}  // namespace dravik_qes_core::pdf
