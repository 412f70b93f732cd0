// Every byte's class against qpdf's own tokenizer, and the project's lexer against both: the readers of PDF bytes
// must end each token where qpdf ends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "pdf/char_class.h"
#include "pdf/lexer.h"

namespace {

using namespace dravik_qes_core::pdf;

struct QpdfToken {
  QPDFTokenizer::token_type_e type;
  std::string raw;
};

// The tokens qpdf's tokenizer reads from `bytes`, white space and comments included, up to the end.
std::vector<QpdfToken> qpdf_tokens(const std::string& bytes) {
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  tokenizer.includeIgnorable();
  auto input = std::make_shared<BufferInputSource>("bytes", bytes);
  std::vector<QpdfToken> out;
  for (;;) {
    const QPDFTokenizer::Token t = tokenizer.readToken(input, "bytes", true);
    if (t.getType() == QPDFTokenizer::tt_eof) break;
    out.push_back({t.getType(), t.getRawValue()});
    if (out.size() > bytes.size() + 1) break;  // a tokenizer that does not move on
  }
  return out;
}

enum class Class { Space, Delimiter, Regular };

const char* name_of(Class c) { return c == Class::Space ? "space" : c == Class::Delimiter ? "delimiter" : "regular"; }

// The class qpdf gives byte `b`, learnt from what its tokenizer does: a byte that continues a name, a number and
// a keyword is regular; one that ends all three is white space when it reads as a white-space token of its own,
// and a delimiter otherwise.
Class qpdf_class(std::uint8_t b) {
  const std::string c(1, static_cast<char>(b));
  const std::string kinds[] = {"/a", "12", "ab"};
  int continued = 0;
  for (const std::string& first : kinds) {
    const auto tokens = qpdf_tokens(first + c + "z ");
    if (!tokens.empty() && tokens[0].raw == first + c + "z") ++continued;
  }
  EXPECT_TRUE(continued == 0 || continued == 3) << "qpdf reads byte " << int(b) << " two ways";
  if (continued == 3) return Class::Regular;
  const auto alone = qpdf_tokens(c + "z");
  return !alone.empty() && alone[0].type == QPDFTokenizer::tt_space ? Class::Space : Class::Delimiter;
}

Class table_class(std::uint8_t b) {
  const int set = int(is_pdf_space(b)) + int(is_pdf_delimiter(b)) + int(is_pdf_regular(b));
  EXPECT_EQ(set, 1) << "byte " << int(b) << " is in " << set << " classes";
  return is_pdf_space(b) ? Class::Space : is_pdf_delimiter(b) ? Class::Delimiter : Class::Regular;
}

TEST(PdfCharClass, EveryByteIsWhereQpdfsTokenizerPutsIt) {
  int spaces = 0;
  int delimiters = 0;
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    const Class qpdf = qpdf_class(b);
    EXPECT_EQ(name_of(table_class(b)), std::string(name_of(qpdf))) << "byte " << c;
    spaces += qpdf == Class::Space;
    delimiters += qpdf == Class::Delimiter;
  }
  // The probe itself must tell the classes apart: NUL TAB LF VT FF CR SPACE, and ( ) < > [ ] { } / %.
  EXPECT_EQ(spaces, 7);
  EXPECT_EQ(delimiters, 10);
}

// The bytes on which readers differ among themselves are exactly those the table marks as disputed: VT, white
// space to qpdf, is not in the written list the other readers follow; NUL, FF, NEL and NO-BREAK SPACE read alike.
TEST(PdfCharClass, OnlyVtIsDisputed) {
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    const bool listed = b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
    EXPECT_EQ(is_pdf_disputed_space(b), is_pdf_space(b) && !listed) << "byte " << c;
  }
}

// The project's lexer splits names, keywords and numbers where qpdf does, whatever byte stands between them.
TEST(PdfCharClass, LexerEndsTokensWhereQpdfDoes) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const std::string b(1, static_cast<char>(c));
    if (is_pdf_delimiter(static_cast<std::uint8_t>(c))) continue;  // a delimiter starts a token of its own
    for (const std::string& text : {"/Names" + b + "/EF", "/Subtype" + b + "/FileAttachment", "12" + b + "0",
                                    "true" + b + "null"}) {
      std::vector<std::string> ours;
      Lexer lex(text);
      for (auto t = lex.next(); t && t->kind != TokenKind::End; t = lex.next()) ours.emplace_back(t->raw);
      std::vector<std::string> theirs;
      for (const QpdfToken& t : qpdf_tokens(text)) {
        if (t.type != QPDFTokenizer::tt_space && t.type != QPDFTokenizer::tt_comment) theirs.push_back(t.raw);
      }
      EXPECT_EQ(ours, theirs) << "in " << text.size() << " bytes";
    }
  }
}

}  // namespace
