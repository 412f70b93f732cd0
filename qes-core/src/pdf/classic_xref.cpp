#include "pdf/classic_xref.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "json/text_chars.h"
#include "pdf/lexer.h"

namespace dravik_qes_core::pdf {

namespace {

constexpr std::size_t kMaxSections = 4096;
// qpdf numbers objects with an int: the last number of a subsection stays at or below this.
constexpr std::uint64_t kMaxNumber = 0x7FFFFFFF;
// qpdf reads a subsection header from a window of this many bytes.
constexpr std::size_t kMaxHeaderLine = 50;
// qpdf looks for "startxref" only this far from the end (we keep a margin inside its 1054 bytes).
constexpr std::size_t kStartxrefWindow = 1024;
constexpr std::size_t kEntrySize = 20;

// While the sections are read, an entry's generation field carries the section's place in the chain (0 is
// the newest) above the generation and a free flag, so that the one vector sorts by number and then by section
// and is then compacted in place into the result.
constexpr int kFreeBit = 1 << 16;
constexpr int kSectionShift = 17;

using json::hex_value;
using json::is_digit;

// The white space this reader allows between its parts: what every PDF reader counts as white space (no NUL,
// no VT, on which qpdf and the PDF rules disagree).
bool gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// CR, LF or CR LF at `p`; `p` moves past it.
bool line_end(std::string_view b, std::size_t& p) {
  if (p < b.size() && b[p] == '\r') {
    ++p;
    if (p < b.size() && b[p] == '\n') ++p;
    return true;
  }
  if (p < b.size() && b[p] == '\n') {
    ++p;
    return true;
  }
  return false;
}

// 1 to `max_digits` digits at `p`.
bool read_number(std::string_view b, std::size_t& p, std::size_t max_digits, std::uint64_t& out) {
  std::size_t start = p;
  out = 0;
  while (p < b.size() && is_digit(b[p])) {
    if (p - start == max_digits) return false;
    out = out * 10 + static_cast<std::uint64_t>(b[p] - '0');
    ++p;
  }
  return p > start;
}

// Exactly `n` digits at `s`.
std::uint64_t fixed_digits(const char* s, std::size_t n, bool& ok) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ok = ok && is_digit(s[i]);
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
  }
  return v;
}

// A name every reader decodes alike: each '#' starts a two-digit hex code that is not NUL.
bool plain_name(std::string_view raw) {
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] != '#') continue;
    if (i + 2 >= raw.size() || hex_value(raw[i + 1]) < 0 || hex_value(raw[i + 2]) < 0) return false;
    if (hex_value(raw[i + 1]) == 0 && hex_value(raw[i + 2]) == 0) return false;
    i += 2;
  }
  return true;
}

std::optional<Token> next_token(Lexer& lex) {
  auto t = lex.next();
  if (!t) return std::nullopt;
  return *t;
}

// A trailer's keys, as far as the chain needs them.
struct TrailerKeys {
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> prev;
};

bool read_value(Lexer& lex, const Token& first, std::optional<std::int64_t>* plain_integer);

// A dictionary after its "<<": name keys, each once (as decoded), each with a value. At the top level the keys
// the chain reads are kept and those that need more than this reader are refused.
bool read_dictionary(Lexer& lex, TrailerKeys* top) {
  std::set<std::string> keys;
  for (;;) {
    auto key = next_token(lex);
    if (!key) return false;
    if (key->kind == TokenKind::DictClose) return true;
    if (key->kind != TokenKind::Name || !plain_name(key->raw)) return false;
    auto name = decode_name(key->raw);
    if (!name || !keys.insert(*name).second) return false;
    auto value = next_token(lex);
    if (!value) return false;
    std::optional<std::int64_t> integer;
    if (!read_value(lex, *value, &integer)) return false;
    if (top == nullptr) continue;
    if (*name == "XRefStm" || *name == "Encrypt") return false;
    if (*name == "Size" || *name == "Prev") {
      if (!integer || *integer < 0) return false;
      (*name == "Size" ? top->size : top->prev) = integer;
    }
  }
}

// One value starting with `first`, skipped as tokens; a plain integer (not the start of a reference) is
// given back in `plain_integer`.
bool read_value(Lexer& lex, const Token& first, std::optional<std::int64_t>* plain_integer) {
  switch (first.kind) {
    case TokenKind::Integer: {
      auto v = integer_value(first.raw);
      if (!v) return false;
      Lexer ahead = lex;
      auto gen = next_token(ahead);
      if (gen && gen->kind == TokenKind::Integer) {
        auto r = next_token(ahead);
        if (r && r->kind == TokenKind::Keyword && r->raw == "R") {
          // "N G R": both plain digits, a number qpdf can hold.
          auto g = integer_value(gen->raw);
          if (!is_digit(first.raw[0]) || !is_digit(gen->raw[0]) || *v < 1 ||
              *v > static_cast<std::int64_t>(kMaxNumber) || !g || *g > 65535) {
            return false;
          }
          lex = ahead;
          return true;
        }
      }
      if (plain_integer != nullptr) *plain_integer = v;
      return true;
    }
    case TokenKind::Real: return number_value(first.raw).has_value();
    case TokenKind::Name: return plain_name(first.raw) && decode_name(first.raw).has_value();
    case TokenKind::LiteralString:
    case TokenKind::HexString: return true;
    case TokenKind::Keyword: return first.raw == "true" || first.raw == "false" || first.raw == "null";
    case TokenKind::ArrayOpen:
      for (;;) {
        auto t = next_token(lex);
        if (!t) return false;
        if (t->kind == TokenKind::ArrayClose) return true;
        if (!read_value(lex, *t, nullptr)) return false;
      }
    case TokenKind::DictOpen: return read_dictionary(lex, nullptr);
    default: return false;
  }
}

struct Section {
  std::size_t trailer = 0;
  TrailerKeys keys;
};

// The section at `at`, its entries appended to `entries`. `budget` is what is left of the bytes all sections
// together may span; it bounds the work by the file's size even when sections overlap.
std::optional<Section> read_section(std::string_view bytes, std::size_t at, int index, std::size_t& budget,
                                    std::vector<std::pair<QPDFObjGen, std::size_t>>& entries) {
  if (at >= bytes.size()) return std::nullopt;
  const std::string_view b = bytes.substr(0, at + std::min(budget, bytes.size() - at));
  std::size_t p = at;
  if (b.substr(p, 4) != "xref") return std::nullopt;
  p += 4;
  if (!line_end(b, p)) return std::nullopt;
  const int section_bits = index << kSectionShift;
  do {
    const std::size_t header = p;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    if (!read_number(b, p, 10, first) || p >= b.size() || b[p++] != ' ' || !read_number(b, p, 10, count)) {
      return std::nullopt;
    }
    while (p < b.size() && b[p] == ' ') ++p;
    if (!line_end(b, p) || p - header > kMaxHeaderLine) return std::nullopt;
    if (first > kMaxNumber || count > kMaxNumber + 1 - first) return std::nullopt;
    if (count > (b.size() - p) / kEntrySize) return std::nullopt;
    if (entries.capacity() - entries.size() < count) {
      entries.reserve(std::max<std::size_t>(entries.size() + count, 2 * entries.capacity()));
    }
    for (std::uint64_t i = 0; i < count; ++i, p += kEntrySize) {
      const char* e = b.data() + p;
      bool ok = e[10] == ' ' && e[16] == ' ';
      const std::uint64_t offset = fixed_digits(e, 10, ok);
      const std::uint64_t gen = fixed_digits(e + 11, 5, ok);
      const char kind = e[17];
      ok = ok && ((e[18] == ' ' && (e[19] == '\r' || e[19] == '\n')) || (e[18] == '\r' && e[19] == '\n'));
      if (!ok) return std::nullopt;
      const auto num = static_cast<int>(first + i);
      if (kind == 'n') {
        if (num == 0 || offset == 0 || offset >= bytes.size() || gen >= 65535) return std::nullopt;
        entries.emplace_back(QPDFObjGen(num, section_bits | static_cast<int>(gen)),
                             static_cast<std::size_t>(offset));
      } else if (kind == 'f') {
        // A free entry's generation changes nothing once in-use generations must agree.
        entries.emplace_back(QPDFObjGen(num, section_bits | kFreeBit), 0);
      } else {
        return std::nullopt;
      }
    }
  } while (p < b.size() && is_digit(b[p]));
  while (p < b.size() && gap(b[p])) ++p;
  if (b.substr(p, 7) != "trailer") return std::nullopt;
  p += 7;
  while (p < b.size() && gap(b[p])) ++p;
  Section s;
  s.trailer = p;
  Lexer lex(b, p);
  auto open = next_token(lex);
  if (!open || open->kind != TokenKind::DictOpen || open->offset != p || !read_dictionary(lex, &s.keys)) {
    return std::nullopt;
  }
  if (!s.keys.size) return std::nullopt;
  // qpdf complains of a trailer followed by "stream".
  Lexer after = lex;
  auto next = next_token(after);
  if (next && next->kind == TokenKind::Keyword && next->raw == "stream") return std::nullopt;
  budget -= lex.pos() - at;
  return s;
}

// The version after "%PDF-" as qpdf wants it (digits, '.', a digit): without it qpdf looks for a later header
// and would read every offset from there.
bool plain_header(std::string_view bytes) {
  if (!bytes.starts_with("%PDF-")) return false;
  std::size_t p = 5;
  while (p < bytes.size() && is_digit(bytes[p])) ++p;
  return p > 5 && p + 1 < bytes.size() && bytes[p] == '.' && is_digit(bytes[p + 1]);
}

// The last "startxref" as qpdf finds it: near the end, a keyword of its own, white space and then the number.
bool plain_startxref(std::string_view bytes) {
  std::size_t at = bytes.rfind("startxref");
  if (at == std::string_view::npos || bytes.size() - at > kStartxrefWindow) return false;
  std::size_t p = at + 9;
  if (p >= bytes.size() || !gap(bytes[p])) return false;
  while (p < bytes.size() && gap(bytes[p])) ++p;
  return p < bytes.size() && is_digit(bytes[p]);
}

}  // namespace

std::optional<ClassicXref> read_classic_xref(std::string_view bytes) {
  if (!plain_header(bytes) || !plain_startxref(bytes)) return std::nullopt;
  auto start = last_startxref(bytes);
  if (!start || *start >= bytes.size()) return std::nullopt;

  ClassicXref out;
  auto& entries = out.objects;
  std::vector<std::size_t> visited;
  std::size_t budget = bytes.size();
  std::optional<std::int64_t> size;
  std::optional<std::uint64_t> at = *start;
  while (at) {
    if (visited.size() == kMaxSections || std::find(visited.begin(), visited.end(), *at) != visited.end()) {
      return std::nullopt;
    }
    auto section = read_section(bytes, static_cast<std::size_t>(*at), static_cast<int>(visited.size()), budget,
                                entries);
    if (!section) return std::nullopt;
    if (visited.empty()) {
      out.trailer = section->trailer;
      size = section->keys.size;
    }
    visited.push_back(static_cast<std::size_t>(*at));
    at.reset();
    if (section->keys.prev) at = static_cast<std::uint64_t>(*section->keys.prev);
  }

  // Newest first within each number: the sort key is (number, section, ...).
  if (!std::is_sorted(entries.begin(), entries.end())) std::sort(entries.begin(), entries.end());
  // qpdf warns unless /Size is one more than the highest number any section lists.
  const std::int64_t highest = entries.empty() ? 0 : entries.back().first.getObj();
  if (*size != highest + 1) return std::nullopt;

  std::size_t w = 0;
  for (std::size_t i = 0; i < entries.size();) {
    const int num = entries[i].first.getObj();
    const auto decider = entries[i];
    int in_use_gen = -1;
    int last_section = -1;
    for (; i < entries.size() && entries[i].first.getObj() == num; ++i) {
      const int bits = entries[i].first.getGen();
      const int section = bits >> kSectionShift;
      if (section == last_section) return std::nullopt;  // listed twice in one section
      last_section = section;
      if ((bits & kFreeBit) != 0) continue;
      const int gen = bits & 0xFFFF;
      // qpdf keys its table by number and generation: a second generation would be a second object to it.
      if (in_use_gen >= 0 && gen != in_use_gen) return std::nullopt;
      in_use_gen = gen;
    }
    if ((decider.first.getGen() & kFreeBit) == 0) {
      entries[w++] = {QPDFObjGen(num, decider.first.getGen() & 0xFFFF), decider.second};
    }
  }
  entries.resize(w);
  return out;
}

}  // namespace dravik_qes_core::pdf
