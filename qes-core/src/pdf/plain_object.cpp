#include "pdf/plain_object.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "pdf/char_class.h"
#include "pdf/lexer.h"

namespace dravik_qes_core::pdf {

namespace {

// Containers at this depth or deeper are not plain: the scans stop at values nested deeper than 32.
constexpr int kPlainDepth = 32;
constexpr std::size_t kMaxIntegerDigits = 18;  // no integer the reader would find out of range
constexpr std::size_t kMaxRealText = 32;
constexpr std::size_t kShortDict = 32;
// The lexer's own bounds on one name or keyword and one number (LexLimits): a token at them is left to it.
constexpr std::size_t kLexMaxToken = LexLimits{}.max_token;
constexpr std::size_t kLexMaxNumber = LexLimits{}.max_number;
constexpr std::size_t kLexMaxString = LexLimits{}.max_string;

bool digits(std::string_view raw) {
  return !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool plain_integer(std::string_view raw) {
  if (!raw.empty() && (raw[0] == '+' || raw[0] == '-')) raw.remove_prefix(1);
  return digits(raw) && raw.size() <= kMaxIntegerDigits;
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

class PlainReader {
 public:
  // `named` gathers the references; it is emptied first, its room kept for the next object.
  PlainReader(std::string_view b, std::size_t pos, std::vector<QPDFObjGen>& named)
      : named(named), b_(b), lex_(b, pos) {
    named.clear();
  }

  // The next token. The forms nearly every object is made of (a name, a plain integer, a keyword, a string
  // without parentheses or escapes inside, an array or dictionary bracket, after white space) are read here byte
  // by byte, as the lexer would read them; a comment, any other string, a number with a sign or a point, and
  // anything at a bound go to the lexer itself.
  std::optional<Token> next() {
    std::size_t p = lex_.pos();
    while (p < b_.size() && is_pdf_space(byte(p))) ++p;
    if (p < b_.size()) {
      const std::size_t start = p;
      const char c = b_[p];
      auto token = [&](TokenKind kind, std::size_t end) {
        lex_.seek(end);
        return Token{kind, b_.substr(start, end - start), start};
      };
      if (c == '/') {
        ++p;
        while (p < b_.size() && is_pdf_regular(byte(p)) && p - start < kLexMaxToken) ++p;
        if (p - start < kLexMaxToken) return token(TokenKind::Name, p);
      } else if (c >= '0' && c <= '9') {
        while (p < b_.size() && b_[p] >= '0' && b_[p] <= '9') ++p;
        if (p - start <= kLexMaxNumber && (p == b_.size() || !is_pdf_regular(byte(p)))) return token(TokenKind::Integer, p);
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // A regular run that starts with a letter is never a number: a keyword.
        while (p < b_.size() && is_pdf_regular(byte(p)) && p - start < kLexMaxToken) ++p;
        if (p - start < kLexMaxToken) return token(TokenKind::Keyword, p);
      } else if (c == '(') {
        // A string with no parenthesis or backslash inside it ends at the first ')'.
        ++p;
        while (p < b_.size() && b_[p] != ')' && b_[p] != '(' && b_[p] != '\\' && p - start <= kLexMaxString) ++p;
        if (p < b_.size() && b_[p] == ')' && p - start <= kLexMaxString) return token(TokenKind::LiteralString, p + 1);
      } else if (c == '[') {
        return token(TokenKind::ArrayOpen, p + 1);
      } else if (c == ']') {
        return token(TokenKind::ArrayClose, p + 1);
      } else if (c == '<' && p + 1 < b_.size() && b_[p + 1] == '<') {
        return token(TokenKind::DictOpen, p + 2);
      } else if (c == '>' && p + 1 < b_.size() && b_[p + 1] == '>') {
        return token(TokenKind::DictClose, p + 2);
      }
    }
    auto t = lex_.next();
    if (!t || t->kind == TokenKind::End) return std::nullopt;
    return *t;
  }

  // One value whose first token is `t`, at nesting `depth` (the object's own value is at 0).
  bool value(const Token& t, int depth, bool top = false) {
    switch (t.kind) {
      case TokenKind::Integer: return integer_or_reference(t);
      case TokenKind::Real: return t.raw.size() <= kMaxRealText;
      case TokenKind::Name: return t.raw.find('#') == std::string_view::npos;
      case TokenKind::LiteralString:
      case TokenKind::HexString: return true;
      case TokenKind::Keyword: return t.raw == "true" || t.raw == "false" || t.raw == "null";
      case TokenKind::ArrayOpen: return depth < kPlainDepth && array(depth);
      case TokenKind::DictOpen: return depth < kPlainDepth && dict(depth, top);
      default: return false;
    }
  }

  std::size_t pos() const { return lex_.pos(); }
  void seek(std::size_t pos) { lex_.seek(pos); }

  std::vector<QPDFObjGen>& named;
  bool top_dict = false;
  std::optional<std::uint64_t> length;  // the object's own direct /Length
  bool top_actions = false;             // the object's own dictionary has /AF, /A or /AA
  bool top_subtype_active = false;      // its /Subtype is not a name, or one of an attachment or rich media
  bool top_page_keys = false;           // the object's own dictionary has /Kids, /AF or /AA
  std::optional<std::vector<QPDFObjGen>> top_annots;  // its /Annots, when an array of references only

 private:
  // "N G R" is one value, a reference; an integer otherwise. The look ahead moves nothing when it is not one.
  bool integer_or_reference(const Token& t) {
    if (!plain_integer(t.raw)) return false;
    std::string_view gen;
    std::size_t end = 0;
    switch (reference_ahead(lex_.pos(), gen, end)) {
      case Ahead::NotReference: return true;
      case Ahead::Reference: break;
      case Ahead::Unsure: {
        Lexer peek(b_, lex_.pos());
        auto g = peek.next();
        if (!g || g->kind != TokenKind::Integer) return true;
        auto r = peek.next();
        if (!r || r->kind != TokenKind::Keyword || r->raw != "R") return true;
        gen = g->raw;
        end = peek.pos();
        break;
      }
    }
    if (!digits(t.raw) || !digits(gen) || t.raw.size() > 10 || gen.size() > 5) return false;
    const auto num = integer_value(t.raw);
    const auto g = integer_value(gen);
    if (!num || !g || *num <= 0 || *num > INT_MAX || *g > 65535) return false;
    named.emplace_back(static_cast<int>(*num), static_cast<int>(*g));
    lex_.seek(end);
    return true;
  }

  enum class Ahead { NotReference, Reference, Unsure };

  // What follows an integer at `p`, read byte by byte as the lexer would read it: " G R" makes a reference
  // (`gen` and the position after "R"). A comment, a sign or a long number is left to the lexer (Unsure).
  Ahead reference_ahead(std::size_t p, std::string_view& gen, std::size_t& end) const {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b_[i]); };
    auto skip_space = [&] {
      while (p < b_.size() && is_pdf_space(byte(p))) ++p;
      return p < b_.size() && b_[p] == '%';
    };
    if (skip_space()) return Ahead::Unsure;
    if (p < b_.size() && (b_[p] == '+' || b_[p] == '-')) return Ahead::Unsure;
    const std::size_t start = p;
    while (p < b_.size() && b_[p] >= '0' && b_[p] <= '9') ++p;
    if (p == start) return Ahead::NotReference;
    if (p - start > kMaxIntegerDigits) return Ahead::Unsure;
    if (p < b_.size() && is_pdf_regular(byte(p))) return Ahead::NotReference;  // a real or a keyword
    gen = b_.substr(start, p - start);
    if (skip_space()) return Ahead::Unsure;
    if (p >= b_.size() || b_[p] != 'R') return Ahead::NotReference;
    ++p;
    if (p < b_.size() && is_pdf_regular(byte(p))) return Ahead::NotReference;  // a longer keyword
    end = p;
    return Ahead::Reference;
  }

  bool array(int depth) {
    std::size_t items = 0;
    std::size_t references = 0;
    while (auto t = next()) {
      if (t->kind == TokenKind::ArrayClose) {
        last_array_references_only = items == references;
        return true;
      }
      const std::size_t before = named.size();
      if (!value(*t, depth + 1)) return false;
      ++items;
      // An integer that names one object more is a reference; any other item is not one.
      if (t->kind == TokenKind::Integer && named.size() == before + 1) ++references;
    }
    return false;
  }

  bool last_array_references_only = false;  // of the array read last, its own items

  // The keys of one dictionary so far: a short list searched in place (no allocation for the small
  // dictionaries nearly every object is); past it, each key's hash in a flat list, sorted once at the end of
  // the dictionary, so a resource dictionary of 100,000 names costs a sort of numbers, not a probe of a large
  // table at random for every key. Only keys whose hashes meet are compared.
  struct Keys {
    std::array<std::string_view, kShortDict> few;
    std::size_t count = 0;
    std::vector<std::string_view> all;  // every key, once the short list is full
    std::vector<std::size_t> hashes;    // their hashes, in the same order until sorted

    // Whether `key` is in the short list already; notes it when not. Past the list, keys are only noted, and
    // any_repeated answers for them.
    bool repeated(std::string_view key) {
      if (count < kShortDict) {
        if (std::find(few.begin(), few.begin() + static_cast<std::ptrdiff_t>(count), key) !=
            few.begin() + static_cast<std::ptrdiff_t>(count)) {
          return true;
        }
        few[count++] = key;
        return false;
      }
      if (all.empty()) all.assign(few.begin(), few.end());
      all.push_back(key);
      return false;
    }

    // Whether any key of a long dictionary came twice (the short list answers as it goes).
    bool any_repeated() {
      if (all.empty()) return false;
      hashes.reserve(all.size());
      for (std::string_view k : all) hashes.push_back(std::hash<std::string_view>{}(k));
      std::sort(hashes.begin(), hashes.end());
      if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return false;
      // Two hashes meet: compare the keys themselves.
      std::sort(all.begin(), all.end());
      return std::adjacent_find(all.begin(), all.end()) != all.end();
    }
  };

  bool dict(int depth, bool top) {
    Keys keys;
    while (auto k = next()) {
      if (k->kind == TokenKind::DictClose) {
        if (keys.any_repeated()) return false;
        if (top) top_dict = true;
        return true;
      }
      if (k->kind != TokenKind::Name || k->raw.find('#') != std::string_view::npos || k->raw == "/EF") return false;
      if (keys.repeated(k->raw)) return false;
      auto v = next();
      if (!v) return false;
      if (k->raw == "/Type" && (v->kind != TokenKind::Name || v->raw == "/EmbeddedFile")) return false;
      if (top && (k->raw == "/AF" || k->raw == "/A" || k->raw == "/AA")) top_actions = true;
      if (top && (k->raw == "/Kids" || k->raw == "/AF" || k->raw == "/AA")) top_page_keys = true;
      if (top && k->raw == "/Subtype" &&
          (v->kind != TokenKind::Name || v->raw == "/FileAttachment" || v->raw == "/RichMedia")) {
        top_subtype_active = true;
      }
      const std::size_t refs = named.size();
      if (!value(*v, depth + 1)) return false;
      if (top && k->raw == "/Annots" && v->kind == TokenKind::ArrayOpen && last_array_references_only) {
        top_annots.emplace(named.begin() + static_cast<std::ptrdiff_t>(refs), named.end());
      }
      if (top && k->raw == "/Length" && v->kind == TokenKind::Integer && named.size() == refs && digits(v->raw)) {
        length = integer_value(v->raw);
      }
    }
    return false;
  }

  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(b_[i]); }

  std::string_view b_;
  Lexer lex_;
};

bool keyword(const std::optional<Token>& t, std::string_view word) {
  return t && t->kind == TokenKind::Keyword && t->raw == word;
}

// The header "N G obj" of `og` as nearly every writer puts it: digits, white space, digits, white space and
// the keyword, with white space after it. The position after "obj" when the bytes are exactly that; nothing
// otherwise (a comment, a sign, another number), and the lexer reads the header instead.
std::optional<std::size_t> header_as_written(std::string_view b, QPDFObjGen og, std::size_t p) {
  auto space = [&](std::size_t i) { return i < b.size() && is_pdf_space(static_cast<std::uint8_t>(b[i])); };
  auto number = [&](std::size_t max_digits, long long& value) {
    const std::size_t start = p;
    value = 0;
    while (p < b.size() && b[p] >= '0' && b[p] <= '9' && p - start < max_digits) value = value * 10 + (b[p++] - '0');
    return p > start && space(p);
  };
  while (space(p)) ++p;
  long long num = 0;
  long long gen = 0;
  if (!number(10, num)) return std::nullopt;
  while (space(p)) ++p;
  if (!number(5, gen)) return std::nullopt;
  while (space(p)) ++p;
  if (b.substr(p, 3) != "obj" || !space(p + 3)) return std::nullopt;
  if (num != og.getObj() || gen != og.getGen()) return std::nullopt;
  return p + 3;
}

}  // namespace

namespace {

// What the object read tells the scans beyond its references.
void finish(PlainReader& r, PlainObject& out) {
  if (r.top_dict && !out.stream && !r.top_page_keys && r.top_annots) out.leaf_page_annots = std::move(r.top_annots);
  out.inert_annotation = !r.top_dict || out.stream || (!r.top_actions && !r.top_subtype_active);
}

}  // namespace

bool pdf_plain_object(std::string_view bytes, QPDFObjGen og, std::size_t offset, PlainObject& out) {
  if (offset == 0 || offset >= bytes.size()) return false;
  out.stream = false;
  out.inert_annotation = false;
  out.leaf_page_annots.reset();
  PlainReader r(bytes, offset, out.named);
  if (const auto body = header_as_written(bytes, og, offset)) {
    r.seek(*body);
  } else {
    auto num = r.next();
    auto gen = r.next();
    if (!num || !gen || num->kind != TokenKind::Integer || gen->kind != TokenKind::Integer || !digits(num->raw) ||
        !digits(gen->raw) || !keyword(r.next(), "obj")) {
      return false;
    }
    const auto n = integer_value(num->raw);
    const auto g = integer_value(gen->raw);
    if (!n || !g || *n != og.getObj() || *g != og.getGen()) return false;
  }
  auto first = r.next();
  if (!first || !r.value(*first, 0, true)) return false;
  auto after = r.next();
  if (r.top_dict && keyword(after, "stream")) {
    // One line end after the keyword, the data of the direct length, then the end keywords.
    const auto start = plain_stream_data_start(bytes, r.pos());
    if (!start) return false;
    const std::size_t data = *start;
    if (!r.length || *r.length > bytes.size() - data) return false;
    r.seek(data + static_cast<std::size_t>(*r.length));
    if (!keyword(r.next(), "endstream")) return false;
    after = r.next();
    out.stream = true;
  }
  if (!keyword(after, "endobj")) return false;
  // The reader fails an object that only white space follows to the end of the file.
  std::size_t rest = r.pos();
  while (rest < bytes.size() && is_c_space(bytes[rest])) ++rest;
  if (rest >= bytes.size()) return false;
  finish(r, out);
  return true;
}

std::optional<std::size_t> plain_stream_data_start(std::string_view bytes, std::size_t after) {
  if (after < bytes.size() && bytes[after] == '\n') return after + 1;
  if (after + 1 < bytes.size() && bytes[after] == '\r' && bytes[after + 1] == '\n') return after + 2;
  return std::nullopt;
}

bool pdf_plain_member(std::string_view data, std::size_t offset, PlainObject& out) {
  if (offset >= data.size()) return false;
  out.stream = false;
  out.inert_annotation = false;
  out.leaf_page_annots.reset();
  PlainReader r(data, offset, out.named);
  auto first = r.next();
  if (!first || !r.value(*first, 0, true)) return false;
  finish(r, out);
  return true;
}

std::optional<PlainObject> pdf_plain_object(std::string_view bytes, QPDFObjGen og, std::size_t offset) {
  PlainObject out;
  if (!pdf_plain_object(bytes, og, offset, out)) return std::nullopt;
  return out;
}

}  // namespace dravik_qes_core::pdf
