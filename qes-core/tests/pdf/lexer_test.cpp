// The PDF lexer over crafted bytes, each answer compared with what qpdf reads from the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/command_output.h"
#include "pdf/char_class.h"
#include "pdf/lexer.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::pdf;

const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* kPages = "<< /Type /Pages /Kids [] /Count 0 >>";

// The answer of one run of the tool. The defaults, no text and not clean, also stand for a run
// that could not be made.
struct Qpdf {
  std::string out;  // standard output only
  bool clean = false;  // exit 0: no warnings, nothing reconstructed
};

// The bytes go to a file in a temporary directory that lasts until the return. Standard error is
// dropped, so warnings never mix into the text and show themselves only through the exit status.
Qpdf qpdf(const std::string& bytes, const std::string& option) {
  dravik_test::TempDir dir;
  auto path = dir / "t.pdf";
  dravik_test::write_file(path, bytes);
  auto r = dravik_test::command_output_lines("qpdf " + option + " '" + path.string() + "' 2>/dev/null");
  EXPECT_TRUE(r.has_value());
  Qpdf q;
  if (!r) return q;
  for (const auto& line : r->lines) q.out += line + "\n";
  q.clean = r->status == 0;
  return q;
}

// Each token as "kind:decoded value"; a name the lexer refuses is what qpdf turns into null.
std::vector<std::string> decoded_tokens(std::string_view bytes) {
  // Both the crafted bytes and qpdf's own output go through here, so two spellings of one value
  // compare equal: +17 and 17 both give "I:17". A token the lexer refuses ends the list with
  // "error"; a string that fails to decode adds "error" and reading goes on.
  std::vector<std::string> out;
  Lexer lex(bytes);
  for (;;) {
    auto t = lex.next();
    if (!t) {
      out.push_back("error");
      return out;
    }
    switch (t->kind) {
      case TokenKind::End: return out;
      case TokenKind::Integer: out.push_back("I:" + std::to_string(*integer_value(t->raw))); break;
      case TokenKind::Real: out.push_back("R:" + std::to_string(*number_value(t->raw))); break;
      case TokenKind::Name: {
        auto n = decode_name(t->raw);
        // "K:null" is the very text the default branch gives the keyword null, so a refused name
        // matches the null that qpdf prints in its place.
        out.push_back(n ? "N:" + *n : "K:null");
        break;
      }
      case TokenKind::LiteralString:
      case TokenKind::HexString: {
        // Both string forms share the prefix "S:", so <41> equals (A) and it does not matter which
        // form qpdf chooses to print.
        auto s = t->kind == TokenKind::HexString ? decode_hex_string(t->raw) : decode_literal_string(t->raw);
        out.push_back(s ? "S:" + *s : "error");
        break;
      }
      default: out.push_back("K:" + std::string(t->raw));
    }
  }
}

TEST(PdfLexer, ValuesReadAsQpdfReadsThem) {
  // Some values traced: (\0053) is the octal escape \005 followed by the digit 3, and <41 4 2 4>
  // pairs up as 41 42 4, the last digit being filled with 0, which gives "AB@".
  const std::string cases[] = {
      "/A#00B /A#2FB /A#B /A# /#41 /#4a#4A / /a#2",
      "(a(b)c) (a\\)b) (\\(x) (\\101\\n\\\nz) (\\0053) (x\r\ny) (x\ry) (\\q) (\\\r\nw) ()",
      "<41 4 2 4> <414> < > <4> <\n>",
      "+.5 -0 1. -.002 +17 4. 0.0 -.5 007",
      "[1 [2 [/x]]] << /K [ (a) ] >> true null%comment\nfalse",
  };
  for (const auto& body : cases) {
    // The body becomes object 3 as an array, so one --show-object prints all its values. The lexer
    // gets the same brackets around it.
    auto q = qpdf(dravik_test::build_pdf({kCatalog, kPages, "[" + body + "]"}), "--show-object=3");
    ASSERT_FALSE(q.out.empty()) << body;
    EXPECT_EQ(decoded_tokens("[" + body + "]"), decoded_tokens(q.out)) << body << "\nqpdf: " << q.out;
  }
}

// A file of whole object texts (headers as written) with a table pointing at each.
struct RawPdf {
  std::string bytes;
  std::vector<std::size_t> offsets;  // of objects 1, 2, ...
  // Where the table's keyword begins; this number replaces XREF in the tail.
  std::size_t xref = 0;
};

// Each offset is taken just before its object is appended, so the table points at the first byte
// of the header however odd that header is. The counts include the free entry 0: three objects
// give "0 4" and /Size 4.
RawPdf raw_pdf(const std::vector<std::string>& objects, const std::string& tail) {
  RawPdf p;
  p.bytes = "%PDF-1.4\n";
  for (const auto& o : objects) {
    p.offsets.push_back(p.bytes.size());
    p.bytes += o;
  }
  p.xref = p.bytes.size();
  p.bytes += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : p.offsets) {
    char buf[32];
    // Table entries have a fixed width of 20 bytes: ten digits, five digits, the letter, the
    // spaces and the newline.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    p.bytes += buf;
  }
  p.bytes += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\n";
  std::string t = tail;
  // The search is case-sensitive, so the word startxref stays. It ends because the digits put in
  // can never form XREF again.
  for (std::size_t at; (at = t.find("XREF")) != std::string::npos;) t.replace(at, 4, std::to_string(p.xref));
  p.bytes += t;
  return p;
}

// Objects 1 and 2 are well formed, which leaves the third as the one thing that can make qpdf
// complain.
std::vector<std::string> catalog_and(const std::string& third) {
  return {std::string("1 0 obj\n") + kCatalog + "\nendobj\n", std::string("2 0 obj\n") + kPages + "\nendobj\n", third};
}

TEST(PdfLexer, ObjectHeadersAsQpdfReadsThem) {
  const std::string headers[] = {"3 0 obj", "3 %c\n0%d\nobj", "3\r\n0\tobj", "+3 0 obj", "3 0 objx", "3 0 R",
                                 "3 +0 obj", "3.0 0 obj", "(3) 0 obj"};
  for (const auto& h : headers) {
    auto p = raw_pdf(catalog_and(h + " [7]\nendobj\n"), "startxref\nXREF\n%%EOF\n");
    auto q = qpdf(p.bytes, "--show-object=3");
    auto header = read_object_header(p.bytes, p.offsets[2]);
    // No expected answer is written down: a header must be accepted exactly when qpdf reads the
    // file without a warning.
    EXPECT_EQ(header.has_value(), q.clean) << h << "\nqpdf: " << q.out;
    if (header) {
      EXPECT_EQ(header->num, 3u);
      EXPECT_EQ(header->gen, 0u);
      // Reading from header->body must give the array at once; a position too early or too late
      // would change these three tokens.
      Lexer lex(p.bytes, header->body);
      std::vector<std::string> body;
      for (int i = 0; i < 3; ++i) body.push_back(std::string(lex.next()->raw));
      EXPECT_EQ(body, (std::vector<std::string>{"[", "7", "]"})) << h;
    }
  }
}

TEST(PdfLexer, StartxrefAsQpdfFindsIt) {
  // The 9 is the offset of object 1, right after the nine bytes of "%PDF-1.4\n", so no table
  // starts there. With it in the last startxref the two sides must agree on a no: found differs
  // from p.xref and qpdf is not clean.
  const std::string tails[] = {
      "startxref\nXREF\n%%EOF\n",
      "startxref\nXREF\n%%EOF",
      "startxref\nXREF",
      "startxref\r\nXREF\r\n%%EOF\r\ngarbage ( [ <\n",
      "startxref\n9\n%%EOF\nstartxref\nXREF\n%%EOF\n",
      "startxref\nXREF\n%%EOF\nstartxref\n9\n%%EOF\n",
      "startxref\n\xA0XREF\n%%EOF\n",
      "startxref\n%c\nXREF\n%%EOF\n",
  };
  for (const auto& tail : tails) {
    auto p = raw_pdf(catalog_and("3 0 obj\n[1]\nendobj\n"), tail);
    auto q = qpdf(p.bytes, "--show-xref");
    auto found = last_startxref(p.bytes);
    EXPECT_EQ(found == p.xref, q.clean) << tail << "\nqpdf: " << q.out;
    // A clean exit must also come with the offset written in this table.
    if (q.clean) { EXPECT_NE(q.out.find("3/0: uncompressed; offset = " + std::to_string(p.offsets[2])), std::string::npos); }
  }
}

// Bounds stop the lexer with an error that names the module, where an unbounded reader would read on.
TEST(PdfLexer, BoundsAndBrokenTokens) {
  LexLimits small{.max_depth = 3, .max_string = 8, .max_number = 5, .max_token = 6};
  struct Case {
    std::string bytes;
    std::size_t good_tokens;  // read before the error
  };
  // The last case counts 2 + 6 + 3 = 11 tokens: closing a bracket gives its depth back, so only
  // the fourth bracket in a row fails. <0102030405> is refused although it decodes to five bytes.
  const Case cases[] = {
      {"[[[[", 3},           {"(12345678901)", 0}, {"<0102030405>", 0}, {"1234 123456", 1},
      {"/abcde /abcdefg", 1}, {"(a(b)", 0},         {"<41", 0},          {"<4G>", 0},
      {")", 0},              {"> ", 0},            {"[] [[[]]] [[[[", 11},
  };
  for (const auto& c : cases) {
    Lexer lex(c.bytes, 0, small);
    std::size_t good = 0;
    std::expected<Token, std::string> t;
    while ((t = lex.next()) && t->kind != TokenKind::End) ++good;
    // Reaching End would leave a value in t, so this fails when the whole input was read without
    // an error.
    ASSERT_FALSE(t.has_value()) << c.bytes;
    EXPECT_EQ(good, c.good_tokens) << c.bytes;
    EXPECT_EQ(t.error().rfind("pdf: ", 0), 0u) << t.error();
  }
  // Within the bounds the same kinds of token read whole.
  Lexer lex("[[[(1234567)]]] 12345 /abcde", 0, small);
  std::size_t n = 0;
  for (auto t = lex.next(); t && t->kind != TokenKind::End; t = lex.next()) ++n;
  // Three opening brackets, the string, three closing ones, the number and the name make nine. An
  // error would also end the loop, but with a lower count.
  EXPECT_EQ(n, 9u);
}

}  // namespace

namespace {

// Every byte's class against the lists of white space and delimiters as qpdf reads them (the written list and
// VT): the readers' one look-up must put each of the 256 bytes where the lists do.
TEST(PdfCharClass, EveryByteIsWhereTheListsPutIt) {
  // The length is given because the first byte is NUL; without it the string would come out empty.
  const std::string spaces("\0\t\n\v\f\r ", 7);
  const std::string delimiters = "()<>[]{}/%";
  // The counter is an int, since an 8-bit one would wrap at 255 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const auto b = static_cast<std::uint8_t>(c);
    const bool space = spaces.find(static_cast<char>(b)) != std::string::npos;
    const bool delimiter = delimiters.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(dravik_qes_core::pdf::is_pdf_space(b), space);
    EXPECT_EQ(dravik_qes_core::pdf::is_pdf_delimiter(b), delimiter);
    EXPECT_EQ(dravik_qes_core::pdf::is_pdf_regular(b), !space && !delimiter);
  }
}

}  // namespace
