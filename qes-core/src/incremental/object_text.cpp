/*
 * Writes PdfValue trees as PDF text and splits written bytes back into tokens. The object writer
 * visits the value's variant and calls itself for array items and dictionary values, appending to
 * one caller-owned string, so nested values need no temporary strings. The indirect-object forms
 * wrap that text in its header and endobj. Coordinates take a separate path with rounding to three
 * decimals, sharing only the whole-number conversion with the object writer.
 */
#include "incremental/object_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "pdf/lexer.h"

namespace dravik_qes_core::incremental {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Casting a double outside the int64 range is undefined, so both ends are clamped first: 1e19
// gives 9223372036854775807. The upper literal rounds to 2^63 as a double, which is why the test
// is >=. NaN would pass both tests, so callers sort it out beforehand.
std::string saturated_integer_text(double v) {
  if (v >= 9223372036854775807.0) return "9223372036854775807";
  if (v <= -9223372036854775808.0) return "-9223372036854775808";
  return std::to_string(static_cast<std::int64_t>(v));
}

// A whole real loses its decimal point: 2.0 is written as 2 and would be parsed again as an
// integer, not a PdfReal.
void append_real(std::string& out, float f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "inf" : "-inf";
    return;
  }
  if (std::trunc(f) == f) {
    out += saturated_integer_text(static_cast<double>(f));
    return;
  }
  // Only fractional values get here, so even the smallest floats need far fewer than 128
  // characters and the result needs no error check. Fixed format matters because PDF numbers have
  // no exponent form; without a precision, to_chars gives the shortest digits that read back as
  // the same float.
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// Expects decoded bytes: "A B" becomes /A#20B, while a name that is already escaped would have its
// # escaped again, as in /A#2320B.
void append_name(std::string& out, std::string_view name) {
  out.push_back('/');
  // Unsigned, because a negative char for a byte such as 0xE9 would index outside the hex table.
  for (unsigned char c : name) {
    bool escape = c < 33 || c > 126;
    switch (c) {
      case '#': case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{':
      case '}':
        escape = true;
        break;
      default:
        break;
    }
    if (escape) {
      out.push_back('#');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

// An array of 1 and a reference to object 3 gives [1 3 0 R]. A stream gives its dictionary alone,
// without the stream keyword or data.
void append_pdf_object_text(std::string& out, const PdfValue& value) {
  std::visit(Overloaded{
                 [&](const PdfNull&) { out += "null"; },
                 [&](bool b) { out += b ? "true" : "false"; },
                 [&](std::int64_t i) { out += std::to_string(i); },
                 [&](const PdfReal& r) { append_real(out, r.value); },
                 [&](const PdfName& n) { append_name(out, n.bytes); },
                 [&](const PdfString& s) {
                   if (s.hex) {
                     out.push_back('<');
                     for (unsigned char c : s.bytes) {
                       out.push_back(kHexUpper[c >> 4]);
                       out.push_back(kHexUpper[c & 0xF]);
                     }
                     out.push_back('>');
                   } else {
                     out.push_back('(');
                     for (char c : s.bytes) {
                       // Every parenthesis is escaped, even a balanced pair, so no nesting count
                       // is needed to keep the string from ending early.
                       if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
                       out.push_back(c);
                     }
                     out.push_back(')');
                   }
                 },
                 [&](const PdfArray& a) {
                   out.push_back('[');
                   for (std::size_t i = 0; i < a.items.size(); ++i) {
                     if (i > 0) out.push_back(' ');
                     append_pdf_object_text(out, a.items[i]);
                   }
                   out.push_back(']');
                 },
                 [&](const PdfDict& d) {
                   out += "<<";
                   // Nothing separates a value from the next key, since the key's slash already
                   // ends the token before it: <</A 1/B 2>>.
                   for (const auto& e : d.entries) {
                     append_name(out, e.key);
                     out.push_back(' ');
                     append_pdf_object_text(out, e.value);
                   }
                   out += ">>";
                 },
                 [&](const PdfStream& s) { append_pdf_object_text(out, PdfValue(s.dict)); },
                 [&](const ObjectRef& r) { out += fmt::format("{} {} R", r.num, r.gen); },
             },
             value.v);
}

std::string pdf_object_text(const PdfValue& value) {
  std::string out;
  append_pdf_object_text(out, value);
  return out;
}

std::string indirect_object_text(std::uint32_t num, const PdfValue& value) {
  return indirect_object_text(ObjectRef{num, 0}, value);
}

std::string indirect_object_text(ObjectRef ref, const PdfValue& value) {
  std::string out = fmt::format("{} {} obj\n", ref.num, ref.gen);
  append_pdf_object_text(out, value);
  // The line break keeps a final number or keyword from running into endobj, as in 5endobj.
  out += "\nendobj\n";
  return out;
}

std::string pdf_number_text(double value) {
  if (std::isfinite(value) && std::trunc(value) == value) return saturated_integer_text(value);
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // Rounding can leave a whole number: 0.9999 becomes 1.000, then 1. after the zeros go, then 1.
  // The point stops the zero trimming, so 10.0001 ends as 10 and not 1.
  std::string s = fmt::format("{:.3f}", value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string ref_list_text(std::span<const std::uint32_t> nums) {
  std::string out;
  for (std::size_t i = 0; i < nums.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += fmt::format("{} 0 R", nums[i]);
  }
  return out;
}

// The result holds views, so the bytes must outlive it.
std::expected<std::vector<std::string_view>, std::string> split_pdf_tokens(std::string_view bytes) {
  // The same lexer as every other reader of PDF bytes, so a check of written bytes sees the tokens the
  // verifier will see: a string is one token even when it holds blanks or brackets, comments are no tokens.
  std::vector<std::string_view> out;
  pdf::Lexer lex(bytes);
  for (;;) {
    auto t = lex.next();
    // A list cut short at a malformed token would look like bytes that hold fewer tokens.
    if (!t) return std::unexpected("incremental: malformed token: " + t.error());
    if (t->kind == pdf::TokenKind::End) return out;
    switch (t->kind) {
      case pdf::TokenKind::ArrayOpen:
      case pdf::TokenKind::ArrayClose:
      case pdf::TokenKind::DictOpen:
      case pdf::TokenKind::DictClose:
      case pdf::TokenKind::BraceOpen:
      case pdf::TokenKind::BraceClose:
        break;
      case pdf::TokenKind::Name:
        // A name that is only a slash has nothing left without it and yields no token.
        if (t->raw.size() > 1) out.push_back(t->raw.substr(1));
        break;
      default:
        out.push_back(t->raw);
    }
  }
}

}  // namespace dravik_qes_core::incremental
