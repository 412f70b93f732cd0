#include "incremental/raw_parse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "pdf/char_class.h"

namespace dravik_qes_core::incremental {

namespace {

constexpr int kMaxDepth = 64;

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  Parser(ByteView bytes, std::size_t pos) : b_(bytes), pos_(pos) {}
  std::size_t pos() const { return pos_; }

  void skip_space_and_comments() {
    while (pos_ < b_.size()) {
      std::uint8_t c = b_[pos_];
      if (pdf::is_pdf_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < b_.size() && b_[pos_] != '\n' && b_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  // A run of regular characters (a keyword or number) at the current position.
  std::string_view regular_token() {
    std::size_t start = pos_;
    while (pos_ < b_.size() && pdf::is_pdf_regular(b_[pos_])) ++pos_;
    return std::string_view(reinterpret_cast<const char*>(b_.data()) + start, pos_ - start);
  }

  std::string_view peek_regular_token() {
    std::size_t save = pos_;
    auto t = regular_token();
    pos_ = save;
    return t;
  }

  std::expected<PdfValue, std::string> value(int depth) {
    if (depth > kMaxDepth) return std::unexpected("objects nested too deeply");
    skip_space_and_comments();
    if (pos_ >= b_.size()) return std::unexpected("unexpected end of data");
    std::uint8_t c = b_[pos_];
    if (c == '/') return name();
    if (c == '(') return literal_string();
    if (c == '<') {
      if (pos_ + 1 < b_.size() && b_[pos_ + 1] == '<') return dict(depth);
      return hex_string();
    }
    if (c == '[') return array(depth);
    if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') {
      return std::unexpected("unexpected delimiter at offset " + std::to_string(pos_));
    }
    std::string_view tok = regular_token();
    if (tok.empty()) return std::unexpected("unexpected byte at offset " + std::to_string(pos_));
    if (tok == "null") return PdfValue(PdfNull{});
    if (tok == "true") return PdfValue(true);
    if (tok == "false") return PdfValue(false);
    return number_or_ref(tok);
  }

 private:
  static std::optional<std::int64_t> parse_int(std::string_view tok) {
    if (tok.empty()) return std::nullopt;
    std::string_view t = tok;
    if (t.front() == '+') t.remove_prefix(1);
    std::int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
  }

  static std::optional<float> parse_real(std::string_view tok) {
    std::string s(tok);
    if (s.empty()) return std::nullopt;
    bool seen_digit = false;
    bool seen_dot = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char ch = s[i];
      if ((ch == '+' || ch == '-') && i == 0) continue;
      if (ch == '.' && !seen_dot) {
        seen_dot = true;
        continue;
      }
      if (ch >= '0' && ch <= '9') {
        seen_digit = true;
        continue;
      }
      return std::nullopt;
    }
    if (!seen_digit) return std::nullopt;
    return std::strtof(s.c_str(), nullptr);
  }

  std::expected<PdfValue, std::string> number_or_ref(std::string_view tok) {
    auto iv = parse_int(tok);
    if (iv) {
      // Look ahead for "gen R".
      std::size_t save = pos_;
      skip_space_and_comments();
      std::string_view gen_tok = regular_token();
      auto gv = parse_int(gen_tok);
      if (gv && *iv >= 0 && *iv <= 0xFFFFFFFFll && *gv >= 0 && *gv <= 0xFFFF &&
          gen_tok.front() != '+' && tok.front() != '+' && tok.front() != '-' && gen_tok.front() != '-') {
        skip_space_and_comments();
        std::string_view r = regular_token();
        if (r == "R") {
          return PdfValue(ObjectRef{static_cast<std::uint32_t>(*iv), static_cast<std::uint16_t>(*gv)});
        }
      }
      pos_ = save;
      return PdfValue(*iv);
    }
    if (auto rv = parse_real(tok)) return PdfValue(PdfReal{*rv});
    return std::unexpected("unknown token '" + std::string(tok.substr(0, 32)) + "'");
  }

  std::expected<PdfValue, std::string> name() {
    ++pos_;  // "/"
    std::string out;
    while (pos_ < b_.size() && pdf::is_pdf_regular(b_[pos_])) {
      std::uint8_t c = b_[pos_];
      if (c == '#' && pos_ + 2 < b_.size() + 0 && hex_digit(b_[pos_ + 1]) >= 0 && hex_digit(b_[pos_ + 2]) >= 0) {
        out.push_back(static_cast<char>(hex_digit(b_[pos_ + 1]) * 16 + hex_digit(b_[pos_ + 2])));
        pos_ += 3;
        continue;
      }
      out.push_back(static_cast<char>(c));
      ++pos_;
    }
    return PdfValue(PdfName{std::move(out)});
  }

  std::expected<PdfValue, std::string> literal_string() {
    ++pos_;  // "("
    std::string out;
    int nesting = 1;
    while (pos_ < b_.size()) {
      std::uint8_t c = b_[pos_++];
      if (c == '\\') {
        if (pos_ >= b_.size()) break;
        std::uint8_t e = b_[pos_++];
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case '\r':
            if (pos_ < b_.size() && b_[pos_] == '\n') ++pos_;
            break;
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              for (int k = 0; k < 2 && pos_ < b_.size() && b_[pos_] >= '0' && b_[pos_] <= '7'; ++k) {
                v = v * 8 + (b_[pos_++] - '0');
              }
              out.push_back(static_cast<char>(v & 0xFF));
            } else {
              out.push_back(static_cast<char>(e));
            }
        }
        continue;
      }
      if (c == '(') {
        ++nesting;
      } else if (c == ')') {
        if (--nesting == 0) return PdfValue(PdfString{std::move(out), false});
      } else if (c == '\r') {
        if (pos_ < b_.size() && b_[pos_] == '\n') ++pos_;
        out.push_back('\n');
        continue;
      }
      out.push_back(static_cast<char>(c));
    }
    return std::unexpected("unterminated literal string");
  }

  std::expected<PdfValue, std::string> hex_string() {
    ++pos_;  // "<"
    std::string out;
    int pending = -1;
    while (pos_ < b_.size()) {
      std::uint8_t c = b_[pos_++];
      if (c == '>') {
        if (pending >= 0) out.push_back(static_cast<char>(pending * 16));
        return PdfValue(PdfString{std::move(out), true});
      }
      if (pdf::is_pdf_space(c)) continue;
      int d = hex_digit(c);
      if (d < 0) return std::unexpected("bad hex string");
      if (pending < 0) {
        pending = d;
      } else {
        out.push_back(static_cast<char>(pending * 16 + d));
        pending = -1;
      }
    }
    return std::unexpected("unterminated hex string");
  }

  std::expected<PdfValue, std::string> array(int depth) {
    ++pos_;  // "["
    PdfArray arr;
    while (true) {
      skip_space_and_comments();
      if (pos_ >= b_.size()) return std::unexpected("unterminated array");
      if (b_[pos_] == ']') {
        ++pos_;
        return PdfValue(std::move(arr));
      }
      auto v = value(depth + 1);
      if (!v) return v;
      arr.items.push_back(std::move(*v));
    }
  }

  std::expected<PdfValue, std::string> dict(int depth) {
    pos_ += 2;  // "<<"
    PdfDict d;
    while (true) {
      skip_space_and_comments();
      if (pos_ >= b_.size()) return std::unexpected("unterminated dictionary");
      if (b_[pos_] == '>') {
        if (pos_ + 1 < b_.size() && b_[pos_ + 1] == '>') {
          pos_ += 2;
          return PdfValue(std::move(d));
        }
        return std::unexpected("bad dictionary end");
      }
      if (b_[pos_] != '/') return std::unexpected("dictionary key is not a name");
      auto k = name();
      auto v = value(depth + 1);
      if (!v) return v;
      // A later duplicate key replaces the earlier value in place.
      d.set(k->get_if<PdfName>()->bytes, std::move(*v));
    }
  }

  ByteView b_;
  std::size_t pos_;
};

}  // namespace


std::expected<PdfValue, std::string> parse_value_at(ByteView bytes, std::size_t& pos) {
  Parser p(bytes, pos);
  auto v = p.value(0);
  if (v) pos = p.pos();
  return v;
}

std::expected<std::pair<ObjectRef, PdfValue>, std::string> parse_indirect_object_at(ByteView bytes,
                                                                                   std::size_t offset) {
  if (offset >= bytes.size()) return std::unexpected("object offset beyond the end of the file");
  std::size_t pos = offset;
  auto num = parse_value_at(bytes, pos);
  if (!num || !num->is<std::int64_t>()) return std::unexpected("no object header at offset " + std::to_string(offset));
  Parser p(bytes, pos);
  p.skip_space_and_comments();
  std::string_view gen = p.regular_token();
  p.skip_space_and_comments();
  std::string_view kw = p.regular_token();
  std::int64_t n = *num->get_if<std::int64_t>();
  std::uint32_t g = 0;
  auto r = std::from_chars(gen.data(), gen.data() + gen.size(), g);
  if (kw != "obj" || r.ec != std::errc() || n < 0 || n > 0xFFFFFFFFll || g > 0xFFFF) {
    return std::unexpected("no object header at offset " + std::to_string(offset));
  }
  pos = p.pos();
  auto v = parse_value_at(bytes, pos);
  if (!v) return std::unexpected(v.error());
  ObjectRef ref{static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(g)};
  if (auto* d = v->get_if<PdfDict>()) {
    Parser q(bytes, pos);
    q.skip_space_and_comments();
    if (q.peek_regular_token() == "stream") return std::pair{ref, PdfValue(PdfStream{std::move(*d)})};
  }
  return std::pair{ref, std::move(*v)};
}

std::expected<PdfDict, std::string> parse_trailer_at(ByteView bytes, std::uint64_t offset) {
  if (offset >= bytes.size()) return std::unexpected("startxref beyond the end of the file");
  Parser p(bytes, static_cast<std::size_t>(offset));
  p.skip_space_and_comments();
  if (p.peek_regular_token() == "xref") {
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()) + p.pos(), bytes.size() - p.pos());
    std::size_t t = rest.find("trailer");
    if (t == std::string_view::npos) return std::unexpected("trailer not found");
    std::size_t pos = p.pos() + t + 7;
    auto v = parse_value_at(bytes, pos);
    if (!v) return std::unexpected(v.error());
    if (auto* d = v->get_if<PdfDict>()) return std::move(*d);
    return std::unexpected("trailer is not a dictionary");
  }
  auto obj = parse_indirect_object_at(bytes, p.pos());
  if (!obj) return std::unexpected(obj.error());
  if (auto* s = obj->second.get_if<PdfStream>()) return std::move(s->dict);
  return std::unexpected("cross-reference stream not found");
}

}  // namespace dravik_qes_core::incremental
