// Cross-reference tables, cross-reference streams and object-stream indexes, compared with what qpdf reads
// from the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "kit/command_output.h"
#include "pdf/lexer.h"
#include "pdf/xref_reader.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::pdf;

// Writes the bytes to a temporary file and runs the qpdf command on it. `clean` is true only for
// exit status 0, and qpdf exits with another status even for mere warnings, so callers that assert
// it compare against a file qpdf accepts without complaint. The option goes into the shell command
// unquoted and must be a plain word.
std::vector<std::string> qpdf_lines(const std::string& bytes, const std::string& option, bool& clean) {
  dravik_test::TempDir dir;
  auto path = dir / "t.pdf";
  dravik_test::write_file(path, bytes);
  auto r = dravik_test::command_output_lines("qpdf " + option + " '" + path.string() + "' 2>/dev/null");
  EXPECT_TRUE(r.has_value());
  clean = r && r->status == 0;
  return r ? r->lines : std::vector<std::string>{};
}

// In-use entries the way qpdf --show-xref prints them.
std::set<std::string> shown(const std::vector<XrefEntry>& entries) {
  // A set, because the order of the entries is not part of the comparison. Free entries fall
  // through both branches and are left out.
  std::set<std::string> out;
  for (const auto& e : entries) {
    if (e.type == XrefEntry::Type::InFile) {
      // For an entry in the file, `which` is the generation and `where` the byte offset.
      out.insert(std::to_string(e.num) + "/" + std::to_string(e.which) + ": uncompressed; offset = " +
                 std::to_string(e.where));
    } else if (e.type == XrefEntry::Type::InStream) {
      // For a compressed entry the same two fields change meaning: `where` is the number of the
      // object stream and `which` the index inside it. The generation is printed as 0, since
      // compressed objects have no other.
      out.insert(std::to_string(e.num) + "/0: compressed; stream = " + std::to_string(e.where) +
                 ", index = " + std::to_string(e.which));
    }
  }
  return out;
}

TEST(XrefReader, ClassicTableAsQpdfReadsIt) {
  std::string pdf = dravik_test::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "[1]", "(x)"});
  auto start = last_startxref(pdf);
  ASSERT_TRUE(start);
  auto table = read_xref_table(pdf, *start);
  ASSERT_TRUE(table) << table.error();
  // Four objects and the free entry for object 0 make five.
  ASSERT_EQ(table->entries.size(), 5u);
  EXPECT_EQ(table->entries[0].type, XrefEntry::Type::Free);
  bool clean = false;
  auto lines = qpdf_lines(pdf, "--show-xref", clean);
  ASSERT_TRUE(clean);
  EXPECT_EQ(shown(table->entries), std::set<std::string>(lines.begin(), lines.end()));
  // `trailer` is a position in the file, from which the lexer must meet the opening brackets of
  // the trailer dictionary as its very first token.
  Lexer lex(pdf, table->trailer);
  EXPECT_EQ(lex.next()->kind, TokenKind::DictOpen);
}

TEST(XrefReader, BrokenTablesAreRefused) {
  // In the first row the subsection announces two entries and holds one. In the fifth, two entries
  // from 4294967295 on would need object number 4294967296, which no longer fits in 32 bits.
  const std::string tables[] = {
      "xref\n0 2\n0000000000 65535 f \n",                      // ends before its entries
      "xref\n0 1\n0000000000 65535 x \ntrailer",                // unknown type
      "xref\n0 1\n-1 65535 f \ntrailer",                        // negative offset
      "xref\n0 1\n0000000000 65536 f \ntrailer",                // generation out of range
      "xref\n4294967295 2\ntrailer",                            // past the largest number
      "xrefs\n0 0\ntrailer",
  };
  for (const auto& t : tables) {
    auto r = read_xref_table(t, 0);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().rfind("pdf: ", 0), 0u);
  }
  EXPECT_FALSE(read_xref_table("xref\n0 3\n", 0, 2));
}

// A file whose only cross-reference section is an unfiltered stream with /W [1 4 2] and /Index, and two
// objects held in an object stream.
struct StreamFile {
  std::string bytes;
  std::string xref_data;
  std::string objstm_data;
  // The length of the number and offset pairs at the head of objstm_data, and so the position
  // where the first object begins; it is also written as /First.
  std::size_t first = 0;
};

// Appends the low `width` bytes of `v`, highest first: a value of 5 with width 4 becomes 00 00 00
// 05. Bits above the width are dropped without notice, so callers must pass values that fit.
void put_be(std::string& out, std::uint64_t v, int width) {
  for (int k = width - 1; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

StreamFile stream_file() {
  StreamFile f;
  f.bytes = "%PDF-1.5\n";
  std::size_t o1 = f.bytes.size();
  f.bytes += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  std::size_t o2 = f.bytes.size();
  f.bytes += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  // The pairs say that object 10 is at 0 and object 11 at 6, counted from /First. "[1 2]" and a
  // space take six bytes, so "(hello)" starts at 6; changing the objects means changing these
  // numbers.
  std::string head = "10 0 11 6 ";
  f.first = head.size();
  f.objstm_data = head + "[1 2] (hello)";
  std::size_t o5 = f.bytes.size();
  f.bytes += "5 0 obj\n<< /Type /ObjStm /N 2 /First " + std::to_string(f.first) + " /Length " +
             std::to_string(f.objstm_data.size()) + " >>\nstream\n" + f.objstm_data + "\nendstream\nendobj\n";
  // The cross-reference stream lists itself, so its offset has to be taken before the rows are
  // encoded. The same offset goes after startxref.
  std::size_t o6 = f.bytes.size();
  struct Row {
    int type;
    std::uint64_t where;
    std::uint32_t which;
  };
  // The rows follow /Index [0 3 5 2 10 2], which stands for objects 0, 1, 2, 5, 6, 10 and 11 in
  // that order. Each takes 1 + 4 + 2 bytes, so the data is 49 bytes long.
  const Row rows[] = {{0, 0, 65535}, {1, o1, 0}, {1, o2, 0}, {1, o5, 0}, {1, o6, 0}, {2, 5, 0}, {2, 5, 1}};
  for (const auto& r : rows) {
    put_be(f.xref_data, r.type, 1);
    put_be(f.xref_data, r.where, 4);
    put_be(f.xref_data, r.which, 2);
  }
  f.bytes += "6 0 obj\n<< /Type /XRef /Size 12 /W [1 4 2] /Index [0 3 5 2 10 2] /Root 1 0 R /Length " +
             std::to_string(f.xref_data.size()) + " >>\nstream\n" + f.xref_data + "\nendstream\nendobj\n";
  f.bytes += "startxref\n" + std::to_string(o6) + "\n%%EOF\n";
  return f;
}

TEST(XrefReader, StreamEntriesAndObjectStreamAsQpdfReadsThem) {
  auto f = stream_file();
  auto entries = decode_xref_stream(f.xref_data, {1, 4, 2}, {{0, 3}, {5, 2}, {10, 2}}, 12);
  ASSERT_TRUE(entries) << entries.error();
  bool clean = false;
  auto lines = qpdf_lines(f.bytes, "--show-xref", clean);
  ASSERT_TRUE(clean);
  EXPECT_EQ(shown(*entries), std::set<std::string>(lines.begin(), lines.end()));

  auto objects = read_object_stream_index(f.objstm_data, 2, f.first);
  ASSERT_TRUE(objects) << objects.error();
  ASSERT_EQ(objects->size(), 2u);
  // The offsets are positions in the whole stream data, with /First already added: 10 for object
  // 10 and 16 for object 11. That is why they can go straight to the lexer.
  for (const auto& [num, offset] : *objects) {
    auto q = qpdf_lines(f.bytes, "--show-object=" + std::to_string(num), clean);
    ASSERT_TRUE(clean);
    ASSERT_EQ(q.size(), 1u);
    // The object's first token as written equals qpdf's first token of it.
    Lexer ours(f.objstm_data, offset);
    Lexer theirs(q[0]);
    auto a = ours.next();
    auto b = theirs.next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->kind, b->kind) << num;
    // Two spellings of one string can differ in their raw bytes, so the decoded values are
    // compared.
    if (a->kind == TokenKind::LiteralString) { EXPECT_EQ(decode_literal_string(a->raw), decode_literal_string(b->raw)); }
  }
}

TEST(XrefReader, StreamBoundsAndBrokenData) {
  // Fourteen zero bytes are two rows of width 1 + 4 + 2. With an empty index the rows run from
  // object 0 up to the given size, so a size of 2 fits and a size of 3 lacks seven bytes.
  std::string data(14, '\0');
  EXPECT_TRUE(decode_xref_stream(data, {1, 4, 2}, {}, 2));
  EXPECT_FALSE(decode_xref_stream(data, {1, 4, 2}, {}, 3));                 // shorter than its index
  EXPECT_FALSE(decode_xref_stream(data, {1, 9, 2}, {}, 1));                 // field too wide
  EXPECT_FALSE(decode_xref_stream(data, {0, 0, 0}, {}, 1));                 // empty rows
  EXPECT_FALSE(decode_xref_stream(data, {1, 4, 2}, {{0xFFFFFFFFu, 2}}, 0));  // past the largest number
  EXPECT_FALSE(decode_xref_stream(data, {1, 4, 2}, {}, 2, 1));              // over the entry bound
  // An absent type field means "in the file".
  auto e = decode_xref_stream(std::string("\0\0\0\x10", 4), {0, 4, 0}, {{3, 1}}, 0);
  ASSERT_TRUE(e);
  // The four bytes 00 00 00 10 are the offset 16. The third field has width 0 as well and reads as
  // 0, and the object number 3 comes from the index.
  EXPECT_EQ(e->at(0), (XrefEntry{3, XrefEntry::Type::InFile, 16, 0}));

  EXPECT_FALSE(read_object_stream_index("10 0 11", 2, 7));   // fewer pairs than /N
  EXPECT_FALSE(read_object_stream_index("10 0 ", 1, 9));     // /First past the data
  // The object would start at 5 + 9 = 14, but the data is only six bytes long.
  EXPECT_FALSE(read_object_stream_index("10 9 x", 1, 5));    // offset past the data
  EXPECT_FALSE(read_object_stream_index("10 0 ", 3, 5, 2));  // over the object bound
}

}  // namespace
