// The strict reader of classic cross-reference tables: whatever it accepts, qpdf reads from the same bytes
// without a warning and into exactly the same table; what it refuses is listed with qpdf's view of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pades/odd_pdf_writers.h"
#include "pades/pades_test_support.h"
#include "pdf/classic_xref.h"
#include "pdf/lexer.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using pdf::read_classic_xref;

// (number, generation, type, offset or stream) for every entry of a table.
using Row = std::tuple<int, int, int, long long>;

// What qpdf makes of a file, reduced to what the tests compare: whether it gave up, how often it
// complained, and the table it ended with. The table is empty when reading the file throws, since
// rows are added only afterwards.
struct QpdfView {
  bool threw = false;
  std::size_t warnings = 0;
  std::vector<Row> table;
};

// Runs qpdf over the bytes in memory and turns any exception into a flag, so a damaged file
// becomes a result a test can check instead of ending the test.
QpdfView qpdf_view(const std::string& pdf) {
  QpdfView v;
  QPDF q;
  q.setSuppressWarnings(true);
  try {
    // qpdf reads from this buffer without taking a copy, so `pdf` must outlive `q`; here the
    // caller's string does.
    q.processMemoryFile("t.pdf", pdf.data(), pdf.size());
    // The table is a map ordered by object number, then generation, and the rows keep that order.
    // The comparison with rows_of depends on it.
    for (const auto& [og, e] : q.getXRefTable()) {
      // The last field depends on the type: a type 1 entry has a file offset, while an entry for
      // an object inside an object stream has the number of that stream. Asking an entry for the
      // field it lacks would throw.
      v.table.emplace_back(og.getObj(), og.getGen(), e.getType(),
                           e.getType() == 1 ? static_cast<long long>(e.getOffset()) : e.getObjStreamNumber());
    }
  } catch (const std::exception&) {
    v.threw = true;
  }
  // Read after the try block, so warnings given before a throw are counted too.
  v.warnings = q.numWarnings();
  return v;
}

// Brings the strict reader's result into the same row form. Every row gets type 1, because this
// result pairs objects with offsets only; a compressed object in qpdf's table could therefore
// never compare equal. The order is taken over as it stands, so `objects` must be sorted as qpdf's
// map is.
std::vector<Row> rows_of(const pdf::ClassicXref& x) {
  std::vector<Row> out;
  for (const auto& [og, offset] : x.objects) {
    out.emplace_back(og.getObj(), og.getGen(), 1, static_cast<long long>(offset));
  }
  return out;
}

// Passes `input` through the qpdf command line with the options `args` and returns the bytes
// written. Options come first, then the input and output paths. An exit code other than 0 fails
// the test, and qpdf also exits with another code when it only warned.
std::string rewrite(const std::filesystem::path& dir, const std::string& input, std::vector<std::string> args) {
  auto in = dravik_test::put_file(dir, "in.pdf", input);
  auto out = dir / "out.pdf";
  // Calls with the same `dir` share this path; without the removal, a failed run could hand back
  // the previous call's output.
  std::filesystem::remove(out);
  args.insert(args.begin(), "qpdf");
  args.push_back(in.string());
  args.push_back(out.string());
  auto r = dravik_test::run_with_deadline(args);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return dravik_test::read_file(out);
}

// One table line: ten digits, a space, five digits, a space and the type letter make 18 bytes, and
// a two-byte `eol` brings it to the 20 a classic entry has. entry(9, 0, 'n') gives "0000000009
// 00000 n" followed by space and LF. A one-byte or three-byte `eol` makes the 19-byte and 21-byte
// entries of the refusal cases.
std::string entry(std::size_t offset, int gen, char kind, const std::string& eol = " \n") {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%010zu %05d %c", offset, gen, kind);
  return buf + eol;
}

// Objects numbered from 1 with a classic table whose entries end with `eol`.
std::string with_line_end(const std::vector<std::string>& objects, const std::string& eol) {
  // Line ends are mixed on purpose of coverage: CR LF after the header, bare CR around the
  // objects, and `eol` only in the entries.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\r\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so the offset is that of the first digit of its number.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\r" + objects[i] + "\rendobj\r";
  }
  const std::size_t xref = out.size();
  // Two spaces follow the count, so the subsection header must be read with white space before its
  // line end. With five objects the count is 6, as entry 0, the free one, is included.
  out += "xref\r\n0 " + std::to_string(objects.size() + 1) + "  \r\n" + entry(0, 65535, 'f', eol);
  for (std::size_t off : offsets) out += entry(off, 0, 'n', eol);
  // The trailer carries values a reader must step over correctly to find its end: hex strings,
  // nested and escaped parentheses, a real number, a name with a code, null, and a dictionary
  // inside the dictionary.
  out += "trailer\r\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /ID [<0A1B><0A1B>] /Info << /Title (a (nested) \\) string) /Keys [1 2.5 /N#41me null] >> >>\r\n";
  return out + "startxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
}

// Five objects, so a full table has six entries and /Size is 6. None of the other four names
// object 5, which lets the tests free it or spoil its entry without touching the page tree.
const std::vector<std::string> kPage = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
    "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream",
    "<< /Producer (el) >>",
};

// An update appended to `base` (last section at `base_xref`): `objects` (number, generation, body) written and
// listed, `freed` listed free, each in a subsection of its own, and a trailer of `size` with `extra`.
std::string append_update(const std::string& base, std::size_t base_xref, const std::vector<pades_test::Obj>& objects,
                          const std::vector<int>& freed, int size, const std::string& extra = "") {
  std::string out = base;
  std::vector<std::pair<int, std::string>> listed;
  for (const auto& o : objects) {
    // The offset is noted before the object's text goes in; swapping these two statements would
    // point the entry at the object's end.
    listed.emplace_back(o.num, entry(out.size(), o.gen, 'n'));
    out += std::to_string(o.num) + " " + std::to_string(o.gen) + " obj\n" + o.body + "\nendobj\n";
  }
  for (int f : freed) listed.emplace_back(f, entry(0, 1, 'f'));
  // Pairs sort by number first, so the subsections rise even though freed numbers were added after
  // the written ones.
  std::sort(listed.begin(), listed.end());
  const std::size_t xref = out.size();
  out += "xref\n";
  for (const auto& [num, e] : listed) out += std::to_string(num) + " 1\n" + e;
  // `size` is written as given: the caller must pass the highest number plus one, as 7 for an
  // update that adds object 6.
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Prev " + std::to_string(base_xref) + extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The offset the last "startxref" names. The result is dereferenced unchecked, so `pdf` must have
// one that can be read.
std::size_t start_of(const std::string& pdf) { return static_cast<std::size_t>(*pdf::last_startxref(pdf)); }

// The position of entry `k` of the table at `xref` whose only subsection header is `0 N`.
std::size_t entry_pos(const std::string& pdf, std::size_t xref, std::size_t k) {
  // Skips the "xref" line and the header line, then 20 bytes per entry. With the table at 500 and
  // "0 6" as header, entry 0 starts at 509 and entry 2 at 549. Both lines must end in LF. Within
  // an entry, byte 17 is the type letter and bytes 18 and 19 are the line end.
  return pdf.find('\n', pdf.find('\n', xref) + 1) + 1 + 20 * k;
}

// `with` may differ in length from `len`, which moves everything behind it. Edits inside the table
// or trailer still leave the object offsets and the startxref value right, because both point to
// places before the edit.
std::string replaced(std::string s, std::size_t at, std::size_t len, const std::string& with) {
  return s.replace(at, len, with);
}

// Changes the last occurrence, so an edit meant for the trailer does not hit the same text in an
// earlier object. A missing `from` fails the test and returns the text unchanged.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.rfind(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST(ClassicXref, AcceptsTheFilesOfSeveralWritersAndReadsQpdfsTable) {
  dravik_test::TempDir dir;
  const std::string page = dravik_test::one_page_pdf();
  const std::string plain = dravik_test::build_pdf(kPage);
  // Object 4 redefined, 5 freed, 6 added.
  const std::string updated = append_update(plain, start_of(plain), {{4, 0, "<< /Length 0 >>\nstream\n\nendstream"},
                                                                      {6, 0, "[6]"}},
                                            {5}, 7);
  const auto other = pades_test::other_tool_signer(dir.path());
  const auto signer = dravik_test::make_signer(dravik_test::TestKey::P256);
  auto ours = [&](const std::string& in) {
    using namespace pades_test;
    return sign_end_to_end(in, signer, invisible_placement(), invisible_appearance()).pdf;
  };
  // Kept because it serves twice: as a case, and as the input of the second signature.
  const std::string ours_once = ours(page);
  struct Case {
    const char* what;
    std::string pdf;
  };
  const std::vector<Case> cases = {
      {"written by hand", page},
      {"entries ending in space LF", with_line_end(kPage, " \n")},
      {"entries ending in space CR", with_line_end(kPage, " \r")},
      {"entries ending in CR LF", with_line_end(kPage, "\r\n")},
      {"rewritten by qpdf", rewrite(dir.path(), page, {"--object-streams=disable"})},
      {"linearized by qpdf", rewrite(dir.path(), page, {"--linearize", "--object-streams=disable"})},
      {"an update that redefines one object and frees another", updated},
      {"signed by pdfsig", pades_test::pdfsig_signed(page, other, dir.path())},
      {"signed by us", ours_once},
      {"signed by us twice", ours(ours_once)},
      {"signed by us over qpdf's linearized file",
       ours(rewrite(dir.path(), page, {"--linearize", "--object-streams=disable"}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.pdf.empty());
    auto x = read_classic_xref(c.pdf);
    ASSERT_TRUE(x.has_value());
    const QpdfView q = qpdf_view(c.pdf);
    EXPECT_FALSE(q.threw);
    EXPECT_EQ(q.warnings, 0u);
    EXPECT_EQ(rows_of(*x), q.table);
    // The trailer is the newest one: its dictionary, after the last "startxref" target's "trailer".
    EXPECT_EQ(c.pdf.compare(x->trailer, 2, "<<"), 0);
    EXPECT_GT(c.pdf.rfind("trailer", x->trailer), start_of(c.pdf));
  }
  // The update's own reading: 4 at its new offset, 5 gone, 6 present.
  auto x = read_classic_xref(updated);
  ASSERT_TRUE(x);
  // Objects 1 to 4 and 6. The count is asserted first so that the indexes 3 and 4 below are in
  // range.
  ASSERT_EQ(x->objects.size(), 5u);
  EXPECT_EQ(x->objects[3].first, QPDFObjGen(4, 0));
  // An update only appends, so an offset at or past the old length proves that the new object 4
  // won over the old one.
  EXPECT_GE(x->objects[3].second, plain.size());
  EXPECT_EQ(x->objects[4].first, QPDFObjGen(6, 0));
}

TEST(ClassicXref, RefusesWhatIsNotPlainAndSaysHowQpdfTakesIt) {
  dravik_test::TempDir dir;
  const std::string plain = dravik_test::build_pdf(kPage);  // six entries, the table last
  const std::size_t xref = start_of(plain);
  // Replaces object 4 and adds no number, so /Size stays 6. It is the base of the case whose /Prev
  // is turned back to its own section.
  const std::string update_same = append_update(plain, xref, {{4, 0, "[4]"}}, {}, 6);
  enum Qpdf { Silent, Warns };  // how qpdf takes the file: silently (its own table), or with a warning or failure
  struct Case {
    const char* what;
    std::string pdf;
    Qpdf qpdf;
  };
  // Most edits keep the rest of the file valid. The subsection past 2^31 starts at 2147483647 and
  // counts 2, so its second number no longer fits a signed 32-bit integer. The offset past the end
  // is the file's size, the first position without a byte.
  const std::vector<Case> cases = {
      {"bytes before the header (qpdf shifts every offset)", " " + plain, Silent},
      {"a header without a version", replaced(plain, 0, 8, "%PDF-x.4"), Warns},
      {"startxref one byte early", replaced(plain, "startxref\n" + std::to_string(xref),
                                            "startxref\n" + std::to_string(xref - 1)), Warns},
      {"startxref into an object", replaced(plain, "startxref\n" + std::to_string(xref), "startxref\n9"), Warns},
      {"startxref far from the end", plain + "%" + std::string(2000, 'x') + "\n", Warns},
      {"a cross-reference stream", rewrite(dir.path(), plain, {"--object-streams=generate"}), Silent},
      {"a hybrid file", pades_test::objstm_pdf(true), Silent},
      {"encrypted, no user password", rewrite(dir.path(), plain, {"--encrypt", "", "o", "256", "--",
                                                                   "--object-streams=disable"}),
       Silent},
      {"an entry of 19 bytes (qpdf reads the line)",
       replaced(plain, entry_pos(plain, xref, 2), 20, entry(plain.find("3 0 obj"), 0, 'n', "\n")), Silent},
      {"an entry of 21 bytes (qpdf reads the line)",
       replaced(plain, entry_pos(plain, xref, 2), 20, entry(plain.find("2 0 obj"), 0, 'n', " \r\n")), Silent},
      {"an entry ending in two spaces", replaced(plain, entry_pos(plain, xref, 2) + 18, 2, "  "), Warns},
      {"an entry of unknown type", replaced(plain, entry_pos(plain, xref, 2) + 17, 1, "x"), Warns},
      {"a /Prev loop", replaced(plain, " >>\nstartxref", " /Prev " + std::to_string(xref) + " >>\nstartxref"), Warns},
      {"a /Prev outside the file", replaced(plain, " >>\nstartxref", " /Prev 999999 >>\nstartxref"), Warns},
      {"/Size too small", replaced(plain, "/Size 6", "/Size 5"), Warns},
      {"/Size too large", replaced(plain, "/Size 6", "/Size 9"), Warns},
      {"/Size as a reference", replaced(plain, "/Size 6", "/Size 6 0 R"), Warns},
      {"no /Size", replaced(plain, "/Size 6 ", ""), Warns},
      {"a key twice", replaced(plain, "/Root 1 0 R", "/Root 1 0 R /Root 1 0 R"), Warns},
      {"an unknown keyword", replaced(plain, "/Root 1 0 R", "/Root 1 0 R /K word"), Warns},
      {"/Size spelled with a code", replaced(plain, "/Size 6", "/Size 6 /Si#7Ae 6"), Warns},
      {"object 0 in use", replaced(plain, entry_pos(plain, xref, 0), 20, entry(9, 0, 'n')), Silent},
      {"an in-use offset of 0", replaced(plain, entry_pos(plain, xref, 5), 20, entry(0, 0, 'n')), Silent},
      {"an in-use offset past the end", replaced(plain, entry_pos(plain, xref, 5), 20, entry(plain.size(), 0, 'n')),
       Silent},
      {"an in-use generation of 65535 (qpdf keeps 5/65535)",
       replaced(plain, entry_pos(plain, xref, 5), 20, entry(plain.find("5 0 obj"), 65535, 'n')), Silent},
      {"a number listed twice in one section",
       replaced(plain, "trailer\n", "3 1\n" + entry(plain.find("3 0 obj"), 0, 'n') + "trailer\n"), Silent},
      {"a number in use with two generations (qpdf keeps both)",
       append_update(plain, xref, {{4, 1, "[4]"}}, {}, 6), Silent},
      {"a subsection past 2^31",
       replaced(plain, "trailer\n", "2147483647 2\n" + entry(9, 0, 'f') + entry(9, 0, 'f') + "trailer\n"), Warns},
      {"a /Prev chain back to itself", replaced(update_same, "/Prev " + std::to_string(xref),
                                                "/Prev " + std::to_string(start_of(update_same))), Warns},
      {"a trailer followed by stream", replaced(plain, ">>\nstartxref", ">>\nstream\nstartxref"), Warns},
  };
  // The unedited files are accepted: each refusal comes from its one change.
  ASSERT_TRUE(read_classic_xref(plain));
  ASSERT_TRUE(read_classic_xref(update_same));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.pdf.empty());
    EXPECT_FALSE(read_classic_xref(c.pdf).has_value());
    const QpdfView q = qpdf_view(c.pdf);
    // Compared both ways: a Silent case fails if qpdf complains, and a Warns case fails if it does
    // not, so a change in qpdf's behaviour shows up here.
    EXPECT_EQ(q.threw || q.warnings > 0, c.qpdf == Warns) << "qpdf warnings: " << q.warnings;
  }
}

TEST(ClassicXref, CutFilesAndHostileCountsAreRefusedWithinTheFilesBytes) {
  const std::string plain = dravik_test::build_pdf(kPage);
  const std::size_t xref = start_of(plain);
  // Every cut of the table and trailer is refused (the cut keeps a "startxref" pointing at the table). The last
  // byte before "startxref" is the line end put back below.
  const std::size_t end = plain.find("startxref") - 1;
  const std::string tail = plain.substr(end + 1);
  // Stops short of `end`, because a cut there would rebuild the complete file. The startxref value
  // stays true at every cut, as the table's start is always kept.
  for (std::size_t cut = xref + 1; cut < end; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(read_classic_xref(plain.substr(0, cut) + "\n" + tail));
  }
  // A count far beyond the bytes is refused before any entry is read.
  EXPECT_FALSE(read_classic_xref(replaced(plain, "xref\n0 6\n", "xref\n0 2147483647\n")));
}

}  // namespace
