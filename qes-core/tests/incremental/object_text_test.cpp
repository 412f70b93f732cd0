// The exact text of re-written objects, the raw reader that keeps their form, and field titles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "incremental/object_text.h"
#include "incremental/raw_parse.h"
#include "incremental/revision.h"
#include "incremental/revision_objects.h"

namespace {

using namespace dravik_qes_core::incremental;

PdfValue parse(const std::string& text) {
  std::size_t pos = 0;
  auto v = parse_value_at(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), pos);
  EXPECT_TRUE(v) << text;
  return v ? *v : PdfValue();
}

TEST(ObjectText, RoundTripKeepsOrderAndStringForms) {
  EXPECT_EQ(pdf_object_text(parse("<< /Type /Catalog /Pages 2 0 R >>")), "<</Type /Catalog/Pages 2 0 R>>");
  EXPECT_EQ(pdf_object_text(parse("<</Z 1/A (lit) /H <6869> /N null /B true /R -2.50 /E [1 2 0 R 3]>>")),
            "<</Z 1/A (lit)/H <6869>/N null/B true/R -2.5/E [1 2 0 R 3]>>");
  EXPECT_EQ(pdf_object_text(parse("(a\\(b\\) c\\\\ \\101)")), "(a\\(b\\) c\\\\ A)");
  EXPECT_EQ(pdf_object_text(parse("<6 9 7>")), "<6970>");
  EXPECT_EQ(pdf_object_text(PdfName{"A B#/"}), "/A#20B#23#2F");
  EXPECT_EQ(pdf_object_text(parse("/A#20B")), "/A#20B");
  EXPECT_EQ(pdf_object_text(PdfReal{0.1f}), "0.1");
  EXPECT_EQ(pdf_object_text(PdfReal{3.0f}), "3");
  EXPECT_EQ(pdf_object_text(PdfReal{NAN}), "NaN");
  EXPECT_EQ(pdf_object_text(PdfReal{-INFINITY}), "-inf");
  EXPECT_EQ(indirect_object_text(5, parse("[]")), "5 0 obj\n[]\nendobj\n");
  // A key set by an editor keeps its place; a new one goes to the end.
  PdfValue d = parse("<</A 1/B 2>>");
  d.get_if<PdfDict>()->set("A", std::int64_t{9});
  d.get_if<PdfDict>()->set("C", std::int64_t{3});
  EXPECT_EQ(pdf_object_text(d), "<</A 9/B 2/C 3>>");
}

TEST(ObjectText, NumbersAndTokens) {
  EXPECT_EQ(pdf_number_text(100), "100");
  EXPECT_EQ(pdf_number_text(0.1), "0.1");
  EXPECT_EQ(pdf_number_text(1.0 / 3), "0.333");
  EXPECT_EQ(pdf_number_text(2.0004), "2");
  EXPECT_EQ(pdf_number_text(12.5), "12.5");
  EXPECT_EQ(pdf_number_text(0.0004), "0");
  EXPECT_EQ(pdf_number_text(99.9999), "100");
  EXPECT_EQ(pdf_number_text(595.275), "595.275");
  EXPECT_EQ(pdf_number_text(-0.0), "0");
  const std::uint32_t nums[] = {3, 14};
  EXPECT_EQ(ref_list_text(nums), "3 0 R 14 0 R");
  auto toks = split_pdf_tokens("<</SubFilter/ETSI.CAdES.detached [1 2]>>");
  ASSERT_TRUE(toks) << toks.error();
  ASSERT_EQ(toks->size(), 4u);
  EXPECT_EQ((*toks)[1], "ETSI.CAdES.detached");
}

// The token splitter reads bytes as the PDF lexer does. Each row is a place where cutting at blanks and
// brackets alone would give other pieces: strings, comments, braces, NUL and a malformed token.
TEST(ObjectText, TokensAsTheLexerReadsThem) {
  struct Case {
    std::string bytes;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"<</SubFilter/ETSI.CAdES.detached [1 2]>>", {"SubFilter", "ETSI.CAdES.detached", "1", "2"}},
      {"(a b) (c[d]e)", {"(a b)", "(c[d]e)"}},
      {"(x (y) \\) z\\\\) w", {"(x (y) \\) z\\\\)", "w"}},
      {"(a\\\\)b", {"(a\\\\)", "b"}},
      {"a(b)c", {"a", "(b)", "c"}},
      {"%c /X>>\n/Y", {"Y"}},
      {"%c (x", {}},
      {"/Y%c /X\r/Z", {"Y", "Z"}},
      {"<48 49\n4>", {"<48 49\n4>"}},
      {"<<>>< >", {"< >"}},
      {"/A#2FB/#20 /", {"A#2FB", "#20"}},
      {std::string("a\0b\x0c" "c\td", 7), {"a", "b", "c", "d"}},
      {"{1 add}", {"1", "add"}},
      {"+.5 -0 1. 3 0 R", {"+.5", "-0", "1.", "3", "0", "R"}},
  };
  for (const auto& c : cases) {
    auto toks = split_pdf_tokens(c.bytes);
    ASSERT_TRUE(toks) << c.bytes << ": " << toks.error();
    EXPECT_EQ(std::vector<std::string>(toks->begin(), toks->end()), c.tokens) << c.bytes;
  }
}

// A malformed token is reported with where it stands: a shorter list would pass for bytes with fewer tokens.
TEST(ObjectText, AMalformedTokenIsAnError) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"/A > /B", "incremental: malformed token: pdf: stray '>' at offset 3"},
      {"1 ) 2", "incremental: malformed token: pdf: unbalanced ')' at offset 2"},
      {"/A (open", "incremental: malformed token: pdf: unterminated string at offset 3"},
      {"<4G>", "incremental: malformed token: pdf: bad hex string at offset 0"},
      {"(a\\\\)b)", "incremental: malformed token: pdf: unbalanced ')' at offset 6"},
  };
  for (const auto& c : cases) {
    auto toks = split_pdf_tokens(c.bytes);
    ASSERT_FALSE(toks) << c.bytes;
    EXPECT_EQ(toks.error(), c.error) << c.bytes;
  }
}

TEST(RevisionObjects, SignatureDictionaryWithAndWithoutIdentity) {
  std::string plain = signature_dict_text(7, "D:20260305140709+03'00'", 2, std::nullopt, std::nullopt);
  EXPECT_EQ(plain,
            "7 0 obj\n<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/M(D:20260305140709+03'00')"
            "/ByteRange [0 0000000000 0000000000 0000000000]/Contents <0000>>>\nendobj\n");
  std::string with = signature_dict_text(7, "D:x", 1, std::string("Müdür"), AppIdentity{"Dravik Masaüstü!", "1.2.3(b)\\"});
  EXPECT_NE(with.find("/M(D:x)/Reason<FEFF004D00FC006400FC0072>/Prop_Build<</App<</Name/DravikMasast/REx(1.2.3b)/OS[/Linux]>>>>/ByteRange"),
            std::string::npos)
      << with;
  EXPECT_NE(prop_build_text(AppIdentity{"ü", "1"}).find("/Name/Dravik/"), std::string::npos);
  EXPECT_EQ(utf16be_hex_string("\xF0\x9F\x98\x80"), "<FEFFD83DDE00>");
  EXPECT_EQ(doc_timestamp_dict_text(3).size(), std::string("3 0 obj\n<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161/ByteRange [0 0000000000 0000000000 0000000000]/Contents <>>>\nendobj\n").size() + 32768);
  std::string form = form_xobject_text(9, 200.5, 60, 11);
  EXPECT_NE(form.find("/BBox [0 0 200.5 60]/Resources 11 0 R/Length "), std::string::npos);
  EXPECT_NE(form.find("q\nq\n200.5 0 0 60 0 0 cm\n/Im0 Do\nQ\n1 0 0 1 200.5 60 cm\nQ\n\nendstream"), std::string::npos);
}

TEST(FieldTitle, NextFreeNumberNeverWrapsOntoAUsedOne) {
  EXPECT_EQ(signature_field_title("nothing"), "Dravik_Signature_1");
  EXPECT_EQ(signature_field_title("/T(Dravik_Signature_1) /T(Dravik_Signature_2) /T(Dravik_Signature_7)"),
            "Dravik_Signature_8");
  EXPECT_EQ(signature_field_title("/T(Dravik_Signature_) /T(Dravik_Signature_x)"), "Dravik_Signature_1");
  EXPECT_EQ(signature_field_title("/T(Dravik_Signature_007)"), "Dravik_Signature_8");
  // At the top of the 32-bit range and beyond, the counter keeps counting instead of wrapping.
  EXPECT_EQ(signature_field_title("/T(Dravik_Signature_4294967295)"), "Dravik_Signature_4294967296");
  EXPECT_EQ(signature_field_title("/T(Dravik_Signature_4294967296) /T(Dravik_Signature_3)"),
            "Dravik_Signature_4294967297");
  EXPECT_EQ(signature_field_title("/T(Dravik_Signature_99999999999999999999999999)"),
            "Dravik_Signature_100000000000000000000000000");
}

TEST(RawParse, TrailerOfBothSectionKinds) {
  std::string classic = "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 3 /Root 1 0 R /ID [<01><02>] >>\n";
  auto t = parse_trailer_at(ByteView(reinterpret_cast<const std::uint8_t*>(classic.data()), classic.size()), 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(pdf_object_text(*t), "<</Size 3/Root 1 0 R/ID [<01> <02>]>>");
  std::string stream = "junk 5 0 obj\n<< /Type /XRef /Size 6 /Root 1 0 R >>\nstream\nxx\nendstream";
  auto s = parse_trailer_at(ByteView(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()), 5);
  ASSERT_TRUE(s);
  EXPECT_EQ(pdf_object_text(*s), "<</Type /XRef/Size 6/Root 1 0 R>>");
  // The trailer is the keyword after the table's tokens: a "trailer" in a comment or inside a string of a
  // broken entry is not taken for it.
  struct TrailerCase {
    std::string bytes;
    std::string text;  // empty: no trailer found
  };
  const TrailerCase trailers[] = {
      {"xref\n0 1\n0000000000 65535 f %trailer<</Root 9 0 R>>\ntrailer\n<</Size 1/Root 1 0 R>>",
       "<</Size 1/Root 1 0 R>>"},
      {"xref\n0 1\n0000000000 65535 f (trailer<</Root 9 0 R>>)\ntrailer <</Root 2 0 R>>", "<</Root 2 0 R>>"},
      {"xref\n0 1\n0000000000 65535 f\r\ntrailer<</Root 3 0 R>>", "<</Root 3 0 R>>"},
      {"xref\n0 1\n0000000000 65535 f xtrailer <</Root 9 0 R>>", ""},
      {"xref\n0 1\n0000000000 65535 f \n", ""},
  };
  for (const auto& c : trailers) {
    auto r = parse_trailer_at(ByteView(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), 0);
    EXPECT_EQ(r ? pdf_object_text(*r) : std::string(), c.text) << c.bytes;
  }
  // Deep nesting ends with an error instead of exhausting the stack.
  std::string deep(10000, '[');
  std::size_t pos = 0;
  EXPECT_FALSE(parse_value_at(ByteView(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()), pos));
}

// A name cannot hold NUL, not even written as #00: such a key is refused rather than carried into the
// appended revision as a name no reader agrees on.
TEST(RawParse, NulInANameIsRefused) {
  const std::string texts[] = {"/A#00B", "<< /K#00 1 >>", "[/#00]"};
  for (const auto& t : texts) {
    std::size_t pos = 0;
    auto v = parse_value_at(ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()), pos);
    ASSERT_FALSE(v) << t;
    EXPECT_EQ(pos, 0u);
  }
  EXPECT_EQ(pdf_object_text(parse("/A#30B")), "/A0B");
}

}  // namespace
