/*
 * Builds PdfValue trees from file bytes by recursive descent over the PDF lexer. The value reader
 * handles one token and hands arrays, dictionaries and numbers to helpers, which call back into it
 * one level deeper. The indirect-object reader adds the object header and the test for a stream,
 * and the trailer reader uses either path depending on what stands at the offset. Errors travel up
 * as text, and no partial value is returned.
 */
#include "incremental/raw_parse.h"

#include <cstdlib>
#include <string_view>

#include "pdf/lexer.h"

namespace dravik_qes_core::incremental {

namespace {

// Bounds the recursion, and so the stack, on hostile nesting. The outermost value has depth 0, so
// a value inside 64 arrays is still read and one inside 65 is refused.
constexpr int kMaxDepth = 64;

// The lexer's own nesting bound stays above the parser's, so the parser's message and limit hold.
constexpr pdf::LexLimits kLimits{.max_depth = kMaxDepth + 2};

std::string_view as_chars(ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The lexer is the parser's whole read position. Copying it gives a lookahead that can be dropped,
// and assigning a copy back commits to what was read.
class Parser {
 public:
  Parser(ByteView bytes, std::size_t pos, DuplicateKeys duplicates = DuplicateKeys::LastWins)
      : lex_(as_chars(bytes), pos, kLimits), duplicates_(duplicates) {}
  std::size_t pos() const { return lex_.pos(); }

  // The next token without moving past it.
  std::expected<pdf::Token, std::string> peek() const {
    pdf::Lexer ahead = lex_;
    return ahead.next();
  }

  std::expected<PdfValue, std::string> value(int depth) {
    if (depth > kMaxDepth) return std::unexpected("objects nested too deeply");
    auto t = lex_.next();
    if (!t) return std::unexpected(t.error());
    switch (t->kind) {
      case pdf::TokenKind::End: return std::unexpected("unexpected end of data");
      case pdf::TokenKind::Name: return name(*t);
      case pdf::TokenKind::LiteralString: {
        auto s = pdf::decode_literal_string(t->raw);
        if (!s) return std::unexpected(s.error());
        return PdfValue(PdfString{std::move(*s), false});
      }
      case pdf::TokenKind::HexString: {
        auto s = pdf::decode_hex_string(t->raw);
        if (!s) return std::unexpected(s.error());
        return PdfValue(PdfString{std::move(*s), true});
      }
      case pdf::TokenKind::DictOpen: return dict(depth);
      case pdf::TokenKind::ArrayOpen: return array(depth);
      case pdf::TokenKind::ArrayClose:
      case pdf::TokenKind::DictClose:
      case pdf::TokenKind::BraceOpen:
      case pdf::TokenKind::BraceClose:
        return std::unexpected("unexpected delimiter at offset " + std::to_string(t->offset));
      default: break;
    }
    // Only numbers and keywords are left after the switch.
    std::string_view tok = t->raw;
    if (tok == "null") return PdfValue(PdfNull{});
    if (tok == "true") return PdfValue(true);
    if (tok == "false") return PdfValue(false);
    return number_or_ref(*t);
  }

 private:
  // The lexer's number check comes first because strtof alone would accept text such as inf or 1e5
  // and would stop silently at trailing characters. The copy supplies the terminating zero that
  // strtof needs.
  static std::optional<float> parse_real(std::string_view tok) {
    if (!pdf::number_value(tok)) return std::nullopt;
    std::string s(tok);
    return std::strtof(s.c_str(), nullptr);
  }

  // In "12 0 R" all three tokens become one reference. In "[12 0 5]" the third token is not R, so
  // 12 is returned alone and 0 is read next as its own item. An integer token without an integer
  // value is tried as a real.
  std::expected<PdfValue, std::string> number_or_ref(const pdf::Token& t) {
    std::string_view tok = t.raw;
    auto iv = t.kind == pdf::TokenKind::Integer ? pdf::integer_value(tok) : std::nullopt;
    if (iv) {
      // Look ahead for "gen R"; a lexer copy reads ahead so nothing moves unless it is a reference.
      pdf::Lexer ahead = lex_;
      auto gen = ahead.next();
      auto gv = gen && gen->kind == pdf::TokenKind::Integer ? pdf::integer_value(gen->raw) : std::nullopt;
      // The upper bounds are those of ObjectRef's fields; without them the casts would wrap,
      // turning generation 65536 into 0. A signed number never starts a reference, so "+12 0 R"
      // yields the integer 12. Testing gv first ensures that gen holds a token before its text is
      // examined.
      if (gv && *iv >= 0 && *iv <= 0xFFFFFFFFll && *gv >= 0 && *gv <= 0xFFFF && gen->raw.front() != '+' &&
          tok.front() != '+' && tok.front() != '-' && gen->raw.front() != '-') {
        auto r = ahead.next();
        if (r && r->kind == pdf::TokenKind::Keyword && r->raw == "R") {
          lex_ = ahead;
          return PdfValue(ObjectRef{static_cast<std::uint32_t>(*iv), static_cast<std::uint16_t>(*gv)});
        }
      }
      return PdfValue(*iv);
    }
    if (auto rv = parse_real(tok)) return PdfValue(PdfReal{*rv});
    return std::unexpected("unknown token '" + std::string(tok.substr(0, 32)) + "'");
  }

  static std::expected<PdfValue, std::string> name(const pdf::Token& t) {
    auto n = pdf::decode_name(t.raw);
    if (!n) return std::unexpected(n.error());
    return PdfValue(PdfName{std::move(*n)});
  }

  std::expected<PdfValue, std::string> array(int depth) {
    PdfArray arr;
    while (true) {
      // Peeking leaves an item's first token for value() to consume; only the closing bracket is
      // taken here.
      auto t = peek();
      if (!t) return std::unexpected(t.error());
      if (t->kind == pdf::TokenKind::End) return std::unexpected("unterminated array");
      if (t->kind == pdf::TokenKind::ArrayClose) {
        (void)lex_.next();
        return PdfValue(std::move(arr));
      }
      auto v = value(depth + 1);
      if (!v) return v;
      arr.items.push_back(std::move(*v));
    }
  }

  std::expected<PdfValue, std::string> dict(int depth) {
    PdfDict d;
    while (true) {
      auto t = lex_.next();
      if (!t) return std::unexpected(t.error());
      if (t->kind == pdf::TokenKind::End) return std::unexpected("unterminated dictionary");
      if (t->kind == pdf::TokenKind::DictClose) return PdfValue(std::move(d));
      if (t->kind != pdf::TokenKind::Name) return std::unexpected("dictionary key is not a name");
      auto k = name(*t);
      if (!k) return k;
      // A key with no value before the closing marker is an error, because value() refuses that
      // marker.
      auto v = value(depth + 1);
      if (!v) return v;
      // Keys are compared after decoding, so /A#42 and /AB count as the same key. The test must
      // precede set, which would make the key present every time.
      if (duplicates_ == DuplicateKeys::Refuse && d.contains(k->get_if<PdfName>()->bytes)) {
        return std::unexpected("dictionary names /" + k->get_if<PdfName>()->bytes + " twice");
      }
      // A later duplicate key replaces the earlier value in place.
      d.set(k->get_if<PdfName>()->bytes, std::move(*v));
    }
  }

  pdf::Lexer lex_;
  DuplicateKeys duplicates_;
};

}  // namespace

std::expected<PdfValue, std::string> parse_value_at(ByteView bytes, std::size_t& pos, DuplicateKeys duplicates) {
  Parser p(bytes, pos, duplicates);
  auto v = p.value(0);
  // On failure the caller's position stays where it was.
  if (v) pos = p.pos();
  return v;
}

// Reading stops after the value, apart from a look at the next token, so a missing endobj is not
// reported.
std::expected<std::pair<ObjectRef, PdfValue>, std::string> parse_indirect_object_at(ByteView bytes,
                                                                                   std::size_t offset,
                                                                                   DuplicateKeys duplicates) {
  if (offset >= bytes.size()) return std::unexpected("object offset beyond the end of the file");
  auto header = pdf::read_object_header(as_chars(bytes), offset);
  if (!header) return std::unexpected("no object header at offset " + std::to_string(offset));
  std::size_t pos = header->body;
  auto v = parse_value_at(bytes, pos, duplicates);
  if (!v) return std::unexpected(v.error());
  ObjectRef ref{header->num, header->gen};
  if (auto* d = v->get_if<PdfDict>()) {
    // Only a dictionary can open a stream. If the next token is malformed, the dictionary is still
    // returned as a plain value.
    auto t = Parser(bytes, pos).peek();
    if (t && t->kind == pdf::TokenKind::Keyword && t->raw == "stream") {
      return std::pair{ref, PdfValue(PdfStream{std::move(*d)})};
    }
  }
  return std::pair{ref, std::move(*v)};
}

// The first token decides the form: the xref keyword means a classic table, and anything else must
// be an indirect stream object. The duplicate-key rule is passed on in both cases.
std::expected<PdfDict, std::string> parse_trailer_at(ByteView bytes, std::uint64_t offset, DuplicateKeys duplicates) {
  if (offset >= bytes.size()) return std::unexpected("startxref beyond the end of the file");
  auto first = Parser(bytes, static_cast<std::size_t>(offset)).peek();
  if (!first) return std::unexpected(first.error());
  if (first->kind == pdf::TokenKind::Keyword && first->raw == "xref") {
    // The table's tokens up to the keyword: the word in a comment, or as part of another token, is not it.
    // The entries themselves are not checked here; the document reader has read the table already.
    pdf::Lexer lex(as_chars(bytes), first->offset + first->raw.size(), kLimits);
    // Zero means not found yet; it cannot be a real result, since the position after the keyword
    // is past at least its own seven letters.
    std::size_t pos = 0;
    while (pos == 0) {
      auto t = lex.next();
      if (!t) return std::unexpected("trailer not found: " + t.error());
      if (t->kind == pdf::TokenKind::End) return std::unexpected("trailer not found");
      if (t->kind == pdf::TokenKind::Keyword && t->raw == "trailer") pos = lex.pos();
    }
    auto v = parse_value_at(bytes, pos, duplicates);
    if (!v) return std::unexpected(v.error());
    if (auto* d = v->get_if<PdfDict>()) return std::move(*d);
    return std::unexpected("trailer is not a dictionary");
  }
  // Starts at the token peeked above, so white space before the object header is already skipped.
  auto obj = parse_indirect_object_at(bytes, first->offset, duplicates);
  if (!obj) return std::unexpected(obj.error());
  // A plain dictionary object is refused, because only one followed by the stream keyword arrives
  // as a PdfStream.
  if (auto* s = obj->second.get_if<PdfStream>()) return std::move(s->dict);
  return std::unexpected("cross-reference stream not found");
}

}  // namespace dravik_qes_core::incremental
