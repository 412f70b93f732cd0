// The XML pull parser: tokens over the line-end reader's chunks, with the syntax checks of XML 1.0.
#include "verify/tree/pull_parser.h"

#include "util/utf8.h"
#include "verify/tree/xml_declaration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace dravik_qes_core::verify::tree {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The character set XML 1.0 allows, which is narrower than Unicode: of the control characters
// below U+0020 only TAB, LF and CR pass, and the surrogates, U+FFFE and U+FFFF fail.
bool xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the UTF-8 sequence at `i` and its scalar value; 0 when ill-formed.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  // The caller guarantees `i < s.size()`; the lead byte is read without a bounds check.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong two-byte forms, and F5 and above only values past
  // U+10FFFF, so they fall through to the 0 at the end. `min` is the smallest value that needs
  // this many bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the view is ill-formed, so callers must pass whole runs and
  // not arbitrary chunks.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 0x03 and becomes (0x03 << 6) | 0x29
    // = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below its minimum
  // of 0x800, and ED A0 80 decodes to the surrogate U+D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}


std::optional<char32_t> char_reference(std::string_view body) {
  // body is what stands between "&#" and ";"
  const bool hex = !body.empty() && body[0] == 'x';
  if (hex) body.remove_prefix(1);
  // Eight digits at most keep `v` from overflowing: eight hex digits fill exactly 32 bits, and
  // eight decimal digits stay below 10^8.
  if (body.empty() || body.size() > 8) return std::nullopt;
  char32_t v = 0;
  for (const char c : body) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    // Catches every character that is no digit of the base, including an uppercase 'X' marker,
    // since only a lowercase 'x' selects hexadecimal.
    if (d < 0) return std::nullopt;
    v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  // A reference cannot smuggle in what raw text may not hold: "&#0;" and "&#xD800;" are refused
  // here.
  if (!xml_char(v)) return std::nullopt;
  return v;
}

}  // namespace

// Returns nothing when the text is acceptable and a description otherwise. Byte offsets in the
// message count from the start of `s`, not of the document.
std::optional<std::string> xml_chars_check(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Fast path for plain ASCII. Control bytes take the slow path, where `xml_char` lets only TAB,
    // LF and CR through.
    if (b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = utf8_at(s, i, cp);
    if (n == 0) return fmt::format("invalid UTF-8 at byte {}", i);
    if (!xml_char(cp)) return fmt::format("character U+{:04X} not allowed at byte {}", static_cast<unsigned>(cp), i);
    i += n;
  }
  return std::nullopt;
}

std::optional<std::string> xml_unescape(std::string_view raw, std::string& out) {
  // Cleared before `raw` is read, so `raw` must not be a view of `out`. On an error `out` may hold
  // the part resolved so far.
  out.clear();
  if (auto bad = xml_chars_check(raw)) return bad;
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    // The ';' must come within 16 bytes of the '&', so a stray '&' is reported as unterminated
    // even when some ';' follows much later.
    if (semi == std::string_view::npos || semi - amp > 16) return fmt::format("unterminated reference at byte {}", amp);
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt")
      out.push_back('<');
    else if (name == "gt")
      out.push_back('>');
    else if (name == "amp")
      out.push_back('&');
    else if (name == "apos")
      out.push_back('\'');
    else if (name == "quot")
      out.push_back('"');
    else if (!name.empty() && name[0] == '#') {
      const auto cp = char_reference(name.substr(1));
      if (!cp) return fmt::format("bad character reference '&{};'", name);
      util::utf8_append(out, *cp);
    } else {
      return fmt::format("undeclared entity '&{};'", name.substr(0, 64));
    }
    // Resumes after the ';' and never rescans what was produced, so "&amp;lt;" yields the text
    // "&lt;" and not '<'.
    i = semi + 1;
  }
  return std::nullopt;
}

// Without a CR there is nothing to normalise, so the window is the whole input from the start and
// `fill` has nothing to add. Otherwise the window starts empty and grows from the reader.
XmlPullParser::XmlPullParser(std::span<const std::uint8_t> input) : reader_(input) {
  const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
  input_ = bytes;
  if (bytes.find('\r') == std::string_view::npos) {
    win_ = bytes;
    whole_ = true;
  }
}

// Drops the consumed bytes, then reads another chunk into `buf_`. Both steps may move the buffer,
// so views of the window taken earlier are dead after a call; offsets counted from `pos_` stay
// right, which is why the scanners keep offsets and not pointers.
bool XmlPullParser::fill() {
  if (whole_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const bool more = reader_.read_chunk(buf_);
  // The view must be renewed even when no more input follows, because the erase above has already
  // shifted the bytes.
  win_ = buf_;
  return more;
}

// Makes at least `n` unread bytes available; false means the input ends before that.
bool XmlPullParser::have(std::size_t n) {
  while (win_.size() - pos_ < n) {
    if (!fill()) return false;
  }
  return true;
}

std::optional<std::size_t> XmlPullParser::find(std::string_view needle, std::size_t from) {
  for (;;) {
    const std::size_t at = win_.find(needle, pos_ + from);
    if (at != std::string::npos) return at - pos_;
    // Keep looking from where a match could still begin once more bytes arrive.
    const std::size_t avail = win_.size() - pos_;
    // With 10 unread bytes and a needle of 3, the search resumes at offset 8: a match starting at
    // 7 would have been complete and found already.
    from = std::max(from, avail >= needle.size() ? avail - needle.size() + 1 : from);
    if (!fill()) return std::nullopt;
  }
}

// Moves `pos_` without touching the buffer, so the body stays valid until a later call fills the
// window. `consumed` also covers the delimiters around the body.
XmlEvent XmlPullParser::take(XmlEventKind kind, std::size_t body_from, std::size_t body_len, std::size_t consumed) {
  XmlEvent ev{kind, unread(body_from, body_len)};
  pos_ += consumed;
  return ev;
}

std::expected<XmlEvent, std::string> XmlPullParser::checked(XmlEventKind kind, std::size_t body_from,
                                                            std::size_t body_len, std::size_t consumed) {
  // Comments, sections, instructions and the document type are held to the characters of text: every other
  // reader refuses a document with a byte that is no XML character anywhere, even where nothing is shown.
  if (auto bad = xml_chars_check(unread(body_from, body_len))) return std::unexpected(*bad);
  return take(kind, body_from, body_len, consumed);
}

std::expected<XmlEvent, std::string> XmlPullParser::next() {
  if (!started_) {
    started_ = true;
    // Skipped without setting `any_markup_`, so an XML declaration may still follow the byte order
    // mark.
    if (have(3) && win_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) pos_ += 3;
  }
  // A default event has the kind `EndOfInput`. Elements still open are not reported here.
  if (!have(1)) return XmlEvent{};
  if (win_[pos_] != '<') return text();
  if (!have(2)) return std::unexpected("unexpected end of input after '<'");
  const char c = win_[pos_ + 1];
  if (c == '/') return end_tag();
  if (c == '!') return bang();
  if (c == '?') return instruction();
  return tag();
}

// Gathers the whole run up to the next '<' or the end of the input, across chunks, so one run
// gives one event. Characters and references are left unchecked; the tree builder checks them when
// it unescapes the text.
std::expected<XmlEvent, std::string> XmlPullParser::text() {
  any_markup_ = true;
  std::size_t end = 0;
  for (;;) {
    const std::size_t avail = win_.size() - pos_;
    const void* lt = std::memchr(win_.data() + pos_ + end, '<', avail - end);
    if (lt) {
      end = static_cast<std::size_t>(static_cast<const char*>(lt) - (win_.data() + pos_));
      break;
    }
    // These bytes hold no '<', so the next round scans only what `fill` adds.
    end = avail;
    if (!fill()) break;
  }
  if (unread(0, end).find("]]>") != std::string_view::npos) return std::unexpected("']]>' in text");
  return take(XmlEventKind::Text, 0, end, end);
}

// Finds the end of the tag and checks its name. The attributes are passed on raw, for the tree
// builder to split and check.
std::expected<XmlEvent, std::string> XmlPullParser::tag() {
  any_markup_ = true;
  // Find the closing '>' outside quoted attribute values.
  std::size_t i = 1;
  char quote = 0;
  for (;;) {
    if (!have(i + 1)) return std::unexpected("unclosed start tag");
    if (quote) {
      // A quoted value (an inline image may run to megabytes) is skipped whole up to its closing quote.
      const std::size_t avail = win_.size() - pos_;
      const void* close = std::memchr(win_.data() + pos_ + i, quote, avail - i);
      if (close == nullptr) {
        // Moves past all available bytes with the quote still open; `have` at the top of the loop
        // then reads more or reports the unclosed tag.
        i = avail;
        continue;
      }
      i = static_cast<std::size_t>(static_cast<const char*>(close) - (win_.data() + pos_)) + 1;
      quote = 0;
      continue;
    }
    const char c = win_[pos_ + i];
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    } else if (c == '<') {
      return std::unexpected("'<' inside a start tag");
    }
    ++i;
  }
  // For "<a/>" `i` is 3 and the body length 1; for "<a>" `i` is 2 and the length again 1. Both
  // bodies are "a".
  const bool empty = i >= 2 && win_[pos_ + i - 1] == '/';
  const std::size_t body_len = empty ? i - 2 : i - 1;
  const std::string_view body = unread(1, body_len);
  std::size_t name_len = 0;
  while (name_len < body.size() && !is_xml_space(body[name_len]) && body[name_len] != '/') ++name_len;
  const std::string_view name = body.substr(0, name_len);
  if (!xml_qname_valid(name)) return std::unexpected(fmt::format("invalid element name '{}'", name.substr(0, 64)));
  if (name_len < body.size() && body[name_len] == '/') return std::unexpected("'/' inside a start tag");
  element_seen_ = true;
  // Stored as a copy, since the view into the window does not outlast the next `fill`. An empty
  // element has no end tag to match, so it is not pushed.
  if (!empty) open_.emplace_back(name);
  return take(empty ? XmlEventKind::Empty : XmlEventKind::Start, 1, body_len, i + 1);
}

std::expected<XmlEvent, std::string> XmlPullParser::end_tag() {
  any_markup_ = true;
  const auto gt = find(">", 2);
  if (!gt) return std::unexpected("unclosed end tag");
  std::string_view name = unread(2, *gt - 2);
  while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
  if (!xml_name_valid(name)) return std::unexpected(fmt::format("invalid end tag name '{}'", name.substr(0, 64)));
  // With nothing open the event is still delivered; the tree builder refuses it as unbalanced.
  if (!open_.empty()) {
    if (open_.back() != name) {
      return std::unexpected(fmt::format("end tag '{}' does not match start tag '{}'", name.substr(0, 64),
                                         std::string_view(open_.back()).substr(0, 64)));
    }
    open_.pop_back();
  }
  return take(XmlEventKind::End, 2, name.size(), *gt + 1);
}

std::expected<XmlEvent, std::string> XmlPullParser::bang() {
  any_markup_ = true;
  if (have(4) && win_.compare(pos_, 4, "<!--") == 0) {
    // Searching from offset 4 keeps the opening dashes from serving as the closing ones, as in
    // "<!-->". The first "--" must be the end, because XML forbids it within a comment.
    const auto dd = find("--", 4);
    if (!dd) return std::unexpected("unclosed comment");
    if (!have(*dd + 3) || win_[pos_ + *dd + 2] != '>') return std::unexpected("'--' inside a comment");
    return checked(XmlEventKind::Comment, 4, *dd - 4, *dd + 3);
  }
  if (have(9) && win_.compare(pos_, 9, "<![CDATA[") == 0) {
    // Refused here because the tree builder silently drops text nodes that have no open element.
    if (open_.empty()) return std::unexpected("CDATA section outside the root element");
    const auto end = find("]]>", 9);
    if (!end) return std::unexpected("unclosed CDATA section");
    return checked(XmlEventKind::CData, 9, *end - 9, *end + 3);
  }
  // Ten bytes are needed because the white space after the keyword is tested too.
  if (have(10) && win_.compare(pos_, 9, "<!DOCTYPE") == 0 && is_xml_space(win_[pos_ + 9])) {
    if (element_seen_) return std::unexpected("document type declaration after the root element");
    if (doctype_seen_) return std::unexpected("second document type declaration");
    doctype_seen_ = true;
    // Up to the '>' outside quotes and outside the internal subset; comments inside the subset may hold anything.
    std::size_t i = 9;
    char quote = 0;
    int depth = 0;
    for (;;) {
      if (!have(i + 1)) return std::unexpected("unclosed document type declaration");
      const char c = win_[pos_ + i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (depth > 0 && c == '<' && have(i + 4) && win_.compare(pos_ + i, 4, "<!--") == 0) {
        const auto end = find("-->", i + 4);
        if (!end) return std::unexpected("unclosed comment in the document type declaration");
        // Lands on the '>' of "-->", which the increment below then steps over, so quotes and
        // brackets in the comment never count.
        i = *end + 2;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        if (depth == 0) return std::unexpected("']' outside the internal subset");
        --depth;
      } else if (c == '>' && depth == 0) {
        break;
      }
      ++i;
    }
    // An external identifier names a DTD that readers which load it apply (default attributes, entities): the
    // document they show would not be the one we read.
    const std::string_view declared = unread(9, i - 9);
    std::size_t k = 0;
    while (k < declared.size() && is_xml_space(declared[k])) ++k;
    while (k < declared.size() && !is_xml_space(declared[k]) && declared[k] != '[') ++k;
    while (k < declared.size() && is_xml_space(declared[k])) ++k;
    // What follows the root name: '[' in " r [...]", "SYSTEM" in " r SYSTEM 'x'", and nothing for
    // a bare " r".
    const std::string_view after_name = declared.substr(k);
    if (after_name.starts_with("SYSTEM") || after_name.starts_with("PUBLIC")) {
      return std::unexpected("document type declaration naming an external DTD");
    }
    if (!after_name.empty() && after_name[0] != '[') return std::unexpected("malformed document type declaration");
    return checked(XmlEventKind::DocType, 9, i - 9, i + 1);
  }
  return std::unexpected("unknown markup declaration");
}

std::expected<XmlEvent, std::string> XmlPullParser::instruction() {
  // Must be read before the flag is set, as this instruction itself counts as markup.
  const bool first = !any_markup_;
  any_markup_ = true;
  // Offset 2 keeps the '?' of "<?" from closing the instruction in "<?>".
  const auto end = find("?>", 2);
  if (!end) return std::unexpected("unclosed processing instruction");
  const std::string_view body = unread(2, *end - 2);
  std::size_t t = 0;
  while (t < body.size() && !is_xml_space(body[t])) ++t;
  const std::string_view target = body.substr(0, t);
  if (!xml_ncname_valid(target)) return std::unexpected("invalid processing instruction target");
  // Setting bit 0x20 folds ASCII case, so "XML" and "Xml" are caught as well and then refused, as
  // only the lowercase form may open a declaration.
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
    if (target != "xml" || !first || t == body.size()) return std::unexpected("misplaced XML declaration");
    return declaration(body, *end + 2);
  }
  return checked(XmlEventKind::Instruction, 2, body.size(), *end + 2);
}

std::expected<XmlEvent, std::string> XmlPullParser::declaration(std::string_view body, std::size_t consumed) {
  const auto declared = xml_declaration_read(body);
  if (!declared) return std::unexpected(declared.error());
  if (declared->ascii) {
    // Scans the whole input as given, not just the window, so a high byte far beyond the
    // declaration fails the document at once.
    const auto high = std::find_if(input_.begin(), input_.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (high != input_.end()) {
      return std::unexpected(fmt::format("byte 0x{:02X} in a document declared US-ASCII",
                                         static_cast<unsigned>(static_cast<unsigned char>(*high))));
    }
  }
  if (auto bad = xml_chars_check(body)) return std::unexpected(*bad);
  return take(XmlEventKind::Declaration, 2, body.size(), consumed);
}

}  // namespace dravik_qes_core::verify::tree
