// Objects read for their references without being built: plain syntax only, and nothing the scans look at.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pdf/plain_object.h"

namespace {

using dravik_qes_core::pdf::pdf_plain_object;

// These nine bytes come before object 5 in nearly every input, so its header starts at offset 9,
// and kHead.size() doubles as the offset handed to the reader.
constexpr std::string_view kHead = "%PDF-1.7\n";

// Object 5 written after a header, with `tail` after its end.
std::string object5(const std::string& body, const std::string& tail = "\nxref\n") {
  // The default tail matters for acceptance: an object followed by nothing but white space after
  // endobj is refused, so a row that should be read needs something like "xref" behind it.
  return std::string(kHead) + "5 0 obj\n" + body + "\nendobj" + tail;
}

// A dictionary of `count` keys /K0, /K1, ..., and `extra` after them.
std::string keys(int count, const std::string& extra = "") {
  // keys(2) gives "<< /K0 0 /K1 1 >>". Since `extra` goes in just before the closing brackets, it
  // must bring its own leading space and can repeat a key already written, as " /K3 9" does after
  // forty keys.
  std::string out = "<<";
  for (int i = 0; i < count; ++i) out += " /K" + std::to_string(i) + " " + std::to_string(i);
  return out + extra + " >>";
}

// nested(2) is "[[]]". The tests use it on both sides of the depth limit: 32 levels are read and
// 33 are refused.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(PlainObject, ReferencesOfPlainObjects) {
  struct Case {
    const char* name;
    std::string body;
    // The references in the order they are written, each with its generation, because the vectors
    // are compared element by element.
    std::vector<QPDFObjGen> named;
    bool stream;
    bool inert;  // nothing in it for the scan of a page's annotations
  };
  // Only the last two integers before an R make the reference, so "[1 2 3 4 R]" names 3 4 and
  // leaves 1 and 2 as plain numbers. The NUL row passes a length of 7, as the string would
  // otherwise end at its first NUL, and its literal is split because "\00" would be read as one
  // octal escape.
  const Case cases[] = {
      {"annotation", "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /P 3 0 R >>", {QPDFObjGen(3, 0)}, false, true},
      {"array of every kind", "[1 2 3 0 R (a\\)b) <41 42> -.5 +7 5. true false null /N 8 2 R]",
       {QPDFObjGen(3, 0), QPDFObjGen(8, 2)}, false, true},
      {"integers before a reference", "[1 2 3 4 R]", {QPDFObjGen(3, 4)}, false, true},
      {"comment between tokens", "<< /A % note\n 4 0 R >>", {QPDFObjGen(4, 0)}, false, false},
      {"stream with a direct length", "<< /Length 5 /Resources 7 0 R >>\nstream\nBT ET\nendstream",
       {QPDFObjGen(7, 0)}, true, true},
      {"stream after CR LF", "<< /Length 2 >>\nstream\r\nab\nendstream", {}, true, true},
      {"thirty-two nested arrays", nested(32), {}, false, true},
      {"attachment annotation", "<< /Subtype /FileAttachment >>", {}, false, false},
      {"rich media annotation", "<< /Subtype /RichMedia >>", {}, false, false},
      {"subtype through a reference", "<< /Subtype 3 0 R >>", {QPDFObjGen(3, 0)}, false, false},
      {"additional actions", "<< /Subtype /Widget /AA << >> >>", {}, false, false},
      {"associated files", "<< /Subtype /Square /AF [] >>", {}, false, false},
      {"an action deeper down only", "<< /Subtype /Square /MK << /A 1 >> >>", {}, false, true},
      {"forty keys", keys(40), {}, false, true},
      {"five thousand keys", keys(5000), {}, false, true},
      {"strings of every form", "[(a) () (a(b)c) (a\\)b) (x\\\\) <41> 5 0 R]", {QPDFObjGen(5, 0)}, false, true},
      {"a name as long as a token may be", "[/" + std::string(4095, 'n') + "]", {}, false, true},
      {"comment after the number", "[1 % c\n 0 R]", {QPDFObjGen(1, 0)}, false, true},
      {"comment before R", "[1 0 % c\n R]", {QPDFObjGen(1, 0)}, false, true},
      {"R against a delimiter", "[1 0 R/N 2 0 R]", {QPDFObjGen(1, 0), QPDFObjGen(2, 0)}, false, true},
      {"NUL between the parts", std::string("[1\0" "0\0R]", 7), {QPDFObjGen(1, 0)}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader gets the expected object number and generation along with the offset, and has to
    // find that very header there.
    const auto got = pdf_plain_object(object5(c.body), QPDFObjGen(5, 0), kHead.size());
    // This is an ASSERT because the lines below dereference the result, which would be undefined
    // for an empty optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->named, c.named);
    EXPECT_EQ(got->stream, c.stream);
    EXPECT_EQ(got->inert_annotation, c.inert);
  }
}

// A refusal is an empty optional and not an error. Each row breaks one rule of the plain syntax,
// often one step past a form that the test above accepts.
TEST(PlainObject, AnythingElseIsLeftToTheReader) {
  struct Case {
    const char* name;
    // The whole file and not just a body, since some rows change the object's header or what
    // follows endobj.
    std::string pdf;
  };
  // From the first data byte to the end of the file there are 25 bytes, counting endstream, endobj
  // and xref, so a /Length of 40 runs past the end of the input.
  const std::string long_length = object5("<< /Length 40 >>\nstream\nab\nendstream");
  // Several rows sit right on a limit. A slash with 4095 letters is accepted above and one with
  // 4096 is refused here, so the slash counts towards 4096 bytes. Repeated keys are tried in
  // dictionaries of 3, 32, 40 and 5000 entries, so that the check is exercised for short and long
  // ones alike.
  const Case cases[] = {
      {"an /EF entry", object5("<< /Type /Filespec /EF << /F 6 0 R >> >>")},
      {"an /EF entry deep inside", object5("[<< /K << /EF 3 >> >>]")},
      {"an embedded file stream", object5("<< /Type /EmbeddedFile /Length 2 >>\nstream\nek\nendstream")},
      {"a type that is a reference", object5("<< /Type 6 0 R >>")},
      {"a name with an escape", object5("<< /A#20B 1 >>")},
      {"a key twice", object5("<< /A 1 /B 2 /A 3 >>")},
      {"a key twice in a long dictionary", object5(keys(40, " /K3 9"))},
      {"a key twice at the end of the short list", object5(keys(32, " /K31 9"))},
      {"a key twice among the last of a very long dictionary", object5(keys(5000, " /K4999 1"))},
      {"a key of the short list again in a very long dictionary", object5(keys(5000, " /K7 2"))},
      {"a name longer than a token may be", object5("[/" + std::string(4096, 'n') + "]")},
      {"a string left open", object5("[(a]")},
      {"a keyword of letters that is none of the plain ones", object5("[truex]")},
      {"a key without a value", object5("<< /A >>")},
      {"a key that is not a name", object5("<< 1 2 >>")},
      {"a reference to object 0", object5("[0 0 R]")},
      {"a negative reference", object5("[-3 0 R]")},
      {"a signed generation", object5("[3 +0 R]")},
      {"a real generation", object5("[3 2.5 R]")},
      {"R glued to the generation", object5("[3 0R]")},
      {"a longer keyword than R", object5("[3 0 Rx]")},
      {"thirty-three nested arrays", object5(nested(33))},
      {"an indirect stream length", object5("<< /Length 6 0 R >>\nstream\nab\nendstream")},
      {"a stream length past its data", long_length},
      {"a CR alone after stream", object5("<< /Length 2 >>\nstream\rab\nendstream")},
      {"stream after an array", object5("[1]\nstream\nab\nendstream")},
      {"braces", object5("{ 1 }")},
      {"a number with two points", object5("[1.2.3]")},
      {"an integer of twenty digits", object5("[12345678901234567890]")},
      {"an unknown keyword", object5("[foo]")},
      {"an empty object", std::string(kHead) + "5 0 obj\nendobj\nxref\n"},
      {"a second value before endobj", object5("<< >> 6")},
      {"another object's header", std::string(kHead) + "4 0 obj\n<< >>\nendobj\nxref\n"},
      {"another generation", std::string(kHead) + "5 1 obj\n<< >>\nendobj\nxref\n"},
      {"only white space after endobj", object5("<< >>", "\n \r\n")},
      {"an unterminated string", object5("[(abc]")},
      {"a bad hex string", object5("[<4G>]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(pdf_plain_object(c.pdf, QPDFObjGen(5, 0), kHead.size()).has_value());
  }
  // The same object is readable at offset 9. At offset 0 stands the %PDF line, which a lexer could
  // pass over as a comment, and the reader must still not drift forward to the object behind it.
  EXPECT_FALSE(pdf_plain_object(object5("<< >>"), QPDFObjGen(5, 0), 0).has_value());
}

}  // namespace

namespace {

// The object's header in the forms writers use and in forms only a lexer reads: object 5 is read, with the
// same references, exactly where its header says it is 5 0, and never elsewhere.
TEST(PlainObject, HeadersAreReadAsTheLexerReadsThem) {
  struct Case {
    const char* name;
    std::string head;
    // Whether the header counts as that of object 5 generation 0; when false, the result must be
    // empty although the body is plain.
    bool read;
  };
  // Numbers are judged by value and not by length, so eleven digits with leading zeros still mean
  // 5, while a sign or a decimal point rules the header out. The NUL row needs its explicit length
  // of 8 to keep the bytes after the first NUL.
  const Case cases[] = {
      {"one space each", "5 0 obj\n", true},
      {"runs of white space", " \r\n5 \t 0\n\nobj  ", true},
      {"leading zeros", "0000000005 00000 obj\n", true},
      {"NUL as white space", std::string("5\0" "0\0obj\0", 8), true},
      {"a comment inside", "5 % c\n0 obj\n", true},
      {"a dictionary against the keyword", "5 0 obj", true},
      {"another number", "6 0 obj\n", false},
      {"another generation", "5 1 obj\n", false},
      {"a longer keyword", "5 0 objx\n", false},
      {"a sign", "+5 0 obj\n", false},
      {"glued to the generation", "5 0obj\n", false},
      {"a number of eleven digits", "00000000005 0 obj\n", true},
      {"a real", "5.0 0 obj\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body follows `head` with nothing in between, so the row "5 0 obj" yields "5 0 obj<<" and
    // tests a keyword that is ended by a delimiter alone.
    const std::string pdf = std::string(kHead) + c.head + "<< /P 3 0 R >>\nendobj\nxref\n";
    const auto r = pdf_plain_object(pdf, QPDFObjGen(5, 0), kHead.size());
    ASSERT_EQ(r.has_value(), c.read);
    // Rows that expect a refusal arrive here with an empty result, so only a header that was read
    // has references to compare.
    if (r) {
      EXPECT_EQ(r->named, (std::vector<QPDFObjGen>{QPDFObjGen(3, 0)}));
    }
  }
}

}  // namespace

namespace {

// What a page read without being built gives the scan: its annotations, and only when nothing else in it
// (kids, files, actions) needs reading.
TEST(PlainObject, LeafPageAnnotations) {
  struct Case {
    const char* name;
    std::string body;
    // An empty list and no list mean different things: the first is a page known to have no
    // annotations, the second says that this reading cannot settle the question.
    std::optional<std::vector<QPDFObjGen>> annots;
  };
  // The second reference has generation 2, so a reader that dropped generations or assumed 0 would
  // fail the comparison.
  const std::vector<QPDFObjGen> two{QPDFObjGen(4, 0), QPDFObjGen(6, 2)};
  // One unsuitable element spoils the whole list: "[4 0 R 6]" gives no list at all and not a list
  // holding just 4 0. The key must also stand in the outermost dictionary, as the row with /Annots
  // under /X shows.
  const Case cases[] = {
      {"references only", "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 6 2 R] >>", two},
      {"no annotations", "<< /Type /Page /Annots [] >>", std::vector<QPDFObjGen>{}},
      {"an action of its own", "<< /Annots [4 0 R 6 2 R] /AA << >> >>", std::nullopt},
      {"files of its own", "<< /AF [] /Annots [4 0 R 6 2 R] >>", std::nullopt},
      {"kids", "<< /Kids [] /Annots [4 0 R 6 2 R] >>", std::nullopt},
      {"an annotation written in the array", "<< /Annots [4 0 R << /Subtype /Square >>] >>", std::nullopt},
      {"a number among the references", "<< /Annots [4 0 R 6] >>", std::nullopt},
      {"an array inside", "<< /Annots [[4 0 R]] >>", std::nullopt},
      {"the array behind a reference", "<< /Annots 4 0 R >>", std::nullopt},
      {"annotations deeper down only", "<< /X << /Annots [4 0 R] >> >>", std::nullopt},
      {"a stream", "<< /Length 2 /Annots [4 0 R] >>\nstream\nab\nendstream", std::nullopt},
      {"an array object", "[4 0 R 6 2 R]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = pdf_plain_object(object5(c.body), QPDFObjGen(5, 0), kHead.size());
    // All these bodies are plain syntax, so the object itself is read in each row; only the
    // annotation list may be missing.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->leaf_page_annots, c.annots);
  }
}

}  // namespace
