// Embedded files and active content found through the structure, with the raw-token fallback.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>

#include "kit/command_output.h"
#include "pdf/content_scan.h"
#include "support/disputed_byte_docs.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::pdf;
using dravik_test::build_pdf;

const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";

// The scan read straight from the bytes, given the objects the reader's own table lists and the newest trailer;
// nothing where it leaves the document to the reader.
std::optional<ActiveContentScan> plain_scan(const std::string& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("plain.pdf", pdf.data(), pdf.size());
  std::vector<std::pair<QPDFObjGen, std::size_t>> objects;
  for (const auto& [og, entry] : q.getXRefTable()) {
    if (entry.getType() == 1) objects.emplace_back(og, static_cast<std::size_t>(entry.getOffset()));
  }
  return pdf_active_content_scan_plain(pdf, std::move(objects), pdf.rfind("trailer") + 7);
}

// The reader's way, which the scan from the bytes must agree with wherever it answers.
ActiveContentScan reader_scan(const std::string& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("reader.pdf", pdf.data(), pdf.size());
  return pdf_active_content_scan(q, pdf);
}

// The reader's answer for `pdf`, checked against the scan from the bytes wherever that one answers, and against
// the scan of the bytes alone, whichever way that one goes.
ActiveContentScan checked(const std::string& pdf) {
  const ActiveContentScan reader = reader_scan(pdf);
  if (const auto plain = plain_scan(pdf)) {
    EXPECT_EQ(plain->embedded, reader.embedded) << "read from the bytes";
    EXPECT_EQ(plain->pdfa3, reader.pdfa3) << "read from the bytes";
  }
  const ActiveContentScan alone = pdf_active_content_scan(pdf);
  EXPECT_EQ(alone.embedded, reader.embedded);
  EXPECT_EQ(alone.pdfa3, reader.pdfa3);
  return reader;
}

ScanVerdict scan(const std::vector<std::string>& objects) { return checked(build_pdf(objects)).embedded; }

TEST(ActiveContentScan, StructuralVerdicts) {
  EXPECT_EQ(scan({"<< /Type /Catalog /Pages 2 0 R /AF [] >>", kPages, kPage}), ScanVerdict::Clean);
  EXPECT_EQ(scan({"<< /Type /Catalog /Pages 2 0 R /AF [4 0 R] >>", kPages, kPage, "<< /Type /Filespec >>"}),
            ScanVerdict::Found);
  EXPECT_EQ(scan({"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a)] >> >> >>", kPages, kPage}),
            ScanVerdict::Clean);
  EXPECT_EQ(scan({"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 4 0 R >> >>", kPages, kPage, "7"}),
            ScanVerdict::Unknown);
  EXPECT_EQ(scan({"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Kids [4 0 R] >> >> >>", kPages, kPage,
                  "<< /Names [(a) 5 0 R] >>", "<< /Type /Filespec >>"}),
            ScanVerdict::Found);
  EXPECT_EQ(scan({"<< /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /Fit] >>", kPages, kPage}), ScanVerdict::Clean);
  EXPECT_EQ(scan({"<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /Launch /F << /RF << >> >> >> >>", kPages, kPage}),
            ScanVerdict::Found);
  EXPECT_EQ(scan({"<< /Type /Catalog /Pages 2 0 R >>", kPages, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>",
                  "<< /Subtype /RichMedia >>"}),
            ScanVerdict::Found);
  // Twenty actions chained by /Next without files: clean.
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R /OpenAction 4 0 R >>", kPages, kPage};
  for (int i = 0; i < 20; ++i) {
    objs.push_back("<< /S /JavaScript /JS (x) " + (i < 19 ? "/Next " + std::to_string(5 + i) + " 0 R" : std::string()) +
                   " >>");
  }
  EXPECT_EQ(scan(objs), ScanVerdict::Clean);
}

std::string stream(const std::string& dict_extra, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n" + data + "\nendstream";
}

// A catalog (object 1) with `catalog_extra`, the page tree (2, 3) and `more` from object 4 on.
std::vector<std::string> doc(const std::string& catalog_extra, std::vector<std::string> more = {}) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>", kPages, kPage};
  for (auto& m : more) objects.push_back(std::move(m));
  return objects;
}

// `count` outline items linked by /Next from object `first` on, each with a parent at object `parent`.
std::vector<std::string> outline_items(int first, int count, int parent) {
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) {
    items.push_back("<< /Title (Bölüm " + std::to_string(i) + ") /Parent " + std::to_string(parent) + " 0 R" +
                    (i + 1 < count ? " /Next " + std::to_string(first + i + 1) + " 0 R" : std::string()) + " >>");
  }
  return items;
}

// An object written as null holds nothing and is read like any other; an object the reader cannot read at all
// may hide something and leaves the scan undecided.
TEST(ActiveContentScan, AnObjectWhoseValueIsNullIsRead) {
  std::string unreadable = build_pdf(doc("/Ek 4 0 R", {"null"}));
  unreadable.replace(unreadable.find("4 0 obj\nnull"), 12, "4 0 obj\n)nul");
  struct Case {
    const char* name;
    std::string pdf;
    ScanVerdict embedded;
  };
  const Case cases[] = {
      {"null, referenced by nothing", build_pdf(doc("", {"null"})), ScanVerdict::Clean},
      {"null, named by the catalog", build_pdf(doc("/Ek 4 0 R", {"null"})), ScanVerdict::Clean},
      {"null, named inside another object's array", build_pdf(doc("", {"null", "[4 0 R]"})), ScanVerdict::Clean},
      {"unreadable, named by the catalog", unreadable, ScanVerdict::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_active_content_scan(c.pdf).embedded, c.embedded) << c.name;
}

TEST(ActiveContentScan, EdgeCases) {
  std::vector<std::string> long_outline = doc("/Outlines 4 0 R", {"<< /Type /Outlines /First 5 0 R /Count 60 >>"});
  for (auto& item : outline_items(5, 60, 4)) long_outline.push_back(item);
  std::vector<std::string> deep_pages{"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int i = 0; i < 40; ++i) {
    deep_pages.push_back("<< /Type /Pages /Kids [" + std::to_string(3 + i) + " 0 R] /Count 1" +
                         (i > 0 ? " /Parent " + std::to_string(1 + i) + " 0 R" : std::string()) + " >>");
  }
  deep_pages.push_back("<< /Type /Page /Parent 41 0 R /MediaBox [0 0 595 842] >>");
  std::string deep_direct = "<< /Type /Catalog /Pages 2 0 R /Deep ";
  for (int i = 0; i < 40; ++i) deep_direct += "[";
  for (int i = 0; i < 40; ++i) deep_direct += "]";
  deep_direct += " >>";

  struct Case {
    std::string name;
    std::vector<std::string> objects;
    ScanVerdict expected;
  };
  const std::vector<Case> cases = {
      {"launch action whose file has EF",
       doc("/OpenAction << /S /Launch /F << /Type /Filespec /F (a.exe) /EF << /F 4 0 R >> >> >>",
           {stream("", "MZ")}),
       ScanVerdict::Found},
      {"EF key whose value names an object the file lacks", doc("/OpenAction << /S /Launch /F << /EF 99 0 R >> >>"),
       ScanVerdict::Found},
      {"EmbeddedFiles naming an object the file lacks", doc("/Names << /EmbeddedFiles 99 0 R >>"),
       ScanVerdict::Unknown},
      {"embedded file behind an action's Next",
       doc("/OpenAction 4 0 R", {"<< /S /JavaScript /JS (x) /Next [5 0 R] >>", "<< /S /GoToE /T << /EF << >> >> >>"}),
       ScanVerdict::Found},
      {"launch action of a form field naming related files",
       doc("/AcroForm << /Fields [4 0 R] >>", {"<< /FT /Tx /T (a) /A << /S /Launch /F << /RF << >> >> >> >>"}),
       ScanVerdict::Found},
      {"sixty outline items linked by Next", long_outline, ScanVerdict::Clean},
      {"page tree forty levels deep", deep_pages, ScanVerdict::Clean},
      {"arrays nested forty deep inside one object", {deep_direct, kPages, kPage}, ScanVerdict::Unknown},
      // The coverage check: a reference to an object the reader did not load sends it to the raw bytes.
      {"missing object without a header anywhere", doc("/X 9 0 R"), ScanVerdict::Clean},
      {"missing object whose header hides in other bytes",
       doc("/X 9 0 R", {stream("", "9 0 obj\n<< /Type /EmbeddedFile >>\nendobj")}), ScanVerdict::Unknown},
      {"missing object whose header is glued to obj",
       doc("/X 9 0 R", {stream("", "9 0obj << >> endobj")}), ScanVerdict::Unknown},
      {"object stream among the unloaded objects",
       doc("/X 9 0 R", {stream("", "10 0 obj\n<< /Type /Obj#53tm /N 1 /First 4 >>\nendobj")}), ScanVerdict::Unknown},
      {"object stream name inside a string of an unloaded object is still seen by one pass",
       doc("/X 9 0 R", {stream("", "10 0 obj\n(a /ObjStm b)\nendobj")}), ScanVerdict::Unknown},
      {"object stream text after the unloaded object ended",
       doc("/X 9 0 R", {stream("", "10 0 obj\n<< >>\nendobj\n/ObjStm")}), ScanVerdict::Clean},
      {"no missing reference: no raw pass at all",
       doc("", {stream("", "10 0 obj\n<< /Type /ObjStm >>\nendobj")}), ScanVerdict::Clean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.objects), c.expected);
  }
}

// Pages whose annotations the scan takes from the walk without building the page, against pages it must
// build: each answers what the page's own objects hold.
TEST(ActiveContentScan, PagesReadForTheirAnnotationsOnly) {
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  auto page = [](const std::string& extra) { return "<< /Type /Page /Parent 2 0 R " + extra + " >>"; };
  const std::string square = "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>";
  const std::string attachment = "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] >>";
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    ScanVerdict expected;
  };
  const std::vector<Case> cases = {
      {"squares only", {catalog, kPages, page("/Annots [4 0 R 5 0 R]"), square, square}, ScanVerdict::Clean},
      {"an attachment last", {catalog, kPages, page("/Annots [4 0 R 5 0 R]"), square, attachment},
       ScanVerdict::Found},
      // An object whose value is a reference: the reader does not follow it, built page or not.
      {"an attachment behind objects that are references",
       {catalog, kPages, page("/Annots [4 0 R]"), "5 0 R", "6 0 R", attachment}, ScanVerdict::Clean},
      {"an annotation whose files are listed",
       {catalog, kPages, page("/Annots [4 0 R]"), "<< /Subtype /Square /AF [5 0 R] >>", "<< /Type /Filespec >>"},
       ScanVerdict::Found},
      {"an annotation whose action launches related files",
       {catalog, kPages, page("/Annots [4 0 R]"), "<< /Subtype /Link /A << /S /Launch /F << /RF << >> >> >> >>"},
       ScanVerdict::Found},
      {"an annotation whose additional action does",
       {catalog, kPages, page("/Annots [4 0 R]"), "<< /Subtype /Widget /AA << /E 5 0 R >> >>",
        "<< /S /Launch /F << /EF << >> >> >>"},
       ScanVerdict::Found},
      {"an annotation that is not there", {catalog, kPages, page("/Annots [9 0 R]")}, ScanVerdict::Clean},
      {"an annotation that is not there but written in other bytes",
       {catalog, kPages, page("/Annots [9 0 R]"), stream("", "9 0 obj\n<< /Subtype /FileAttachment >>\nendobj")},
       ScanVerdict::Unknown},
      {"an annotation that is null", {catalog, kPages, page("/Annots [4 0 R]"), "null"}, ScanVerdict::Clean},
      {"a page with files of its own", {catalog, kPages, page("/AF [4 0 R] /Annots [5 0 R]"), "<< >>", square},
       ScanVerdict::Found},
      {"a page whose action launches a file",
       {catalog, kPages, page("/AA << /O << /S /Launch /F << /EF << >> >> >> >> /Annots [4 0 R]"), square},
       ScanVerdict::Found},
      {"a page with kids holding an attachment",
       {catalog, kPages, page("/Kids [4 0 R] /Annots [5 0 R]"), page("/Annots [6 0 R]"), square, attachment},
       ScanVerdict::Found},
      {"an attachment written in the array", {catalog, kPages, page("/Annots [4 0 R " + attachment + "]"), square},
       ScanVerdict::Found},
      {"the array behind a reference", {catalog, kPages, page("/Annots 4 0 R"), "[5 0 R]", attachment},
       ScanVerdict::Found},
      {"the same attachment twice", {catalog, kPages, page("/Annots [4 0 R 4 0 R]"), attachment},
       ScanVerdict::Found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.objects), c.expected);
  }
}

// A document naming more objects than the walk keeps before it drops repeats: a reference to a missing
// object is still found before, between and after the drops, however often the loaded ones repeat.
TEST(ActiveContentScan, MissingObjectsAmongManyRepeatedReferences) {
  std::string many;
  for (int i = 0; i < 1050000; ++i) many += i % 2 ? "4 0 R " : "3 0 R ";
  const std::string hidden = stream("", "9 0 obj\n<< /Type /EmbeddedFile >>\nendobj");
  struct Case {
    const char* name;
    std::string array;
    bool header;
    ScanVerdict expected;
  };
  const std::vector<Case> cases = {
      {"missing reference before the drops, header in the bytes", "[9 0 R " + many + "]", true,
       ScanVerdict::Unknown},
      {"missing reference before the drops, no header", "[9 0 R " + many + "]", false, ScanVerdict::Clean},
      {"missing reference after the drops, header in the bytes", "[" + many + "9 0 R]", true, ScanVerdict::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> more{c.array};
    if (c.header) more.push_back(hidden);
    // Read once, the reader's way only: the scan from the bytes leaves a document with a missing object to it.
    EXPECT_EQ(pdf_active_content_scan(build_pdf(doc("/X 4 0 R", more))).embedded, c.expected);
  }
}

// A page listing one large annotation many times: the annotation is read once, so the scan parses about the
// file's bytes once and gives the verdict of the one annotation, on both roads.
TEST(ActiveContentScan, AnAnnotationListedManyTimesIsReadOnce) {
  std::string text;
  while (text.size() < 64 * 1024) text += "Satir ";
  std::string listed = "[";
  for (int i = 0; i < 30000; ++i) listed += "4 0 R ";
  listed += "]";
  struct Case {
    const char* name;
    std::string annotation;
    ScanVerdict expected;
  };
  const Case cases[] = {
      {"a text annotation", "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (" + text + ") >>",
       ScanVerdict::Clean},
      {"a file attachment", "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] /Contents (" + text + ") >>",
       ScanVerdict::Found},
      {"an annotation with an action", "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Contents (" + text +
                                           ") /A << /S /Launch /F << /RF << >> >> >> >>",
       ScanVerdict::Found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& page : {"<< /Type /Page /Parent 2 0 R /Annots " + listed + " >>",
                                    "<< /Type /Page /Parent 2 0 R /AA << >> /Annots " + listed + " >>",
                                    std::string("<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>")}) {
      std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", kPages, page, c.annotation};
      if (page.find("5 0 R") != std::string::npos) objects.push_back(listed);
      const std::string pdf = build_pdf(objects);
      EXPECT_EQ(checked(pdf).embedded, c.expected);
      QPDF q;
      q.setSuppressWarnings(true);
      q.processMemoryFile("repeated.pdf", pdf.data(), pdf.size());
      ObjectReader reader(q, pdf);
      const ObjectSurvey survey = pdf_object_survey(reader);
      const std::size_t before = reader.bytes_parsed();
      EXPECT_EQ(pdf_active_content_scan(q, pdf, reader, survey).embedded, c.expected);
      EXPECT_LE(reader.bytes_parsed() - before, 2 * pdf.size());
    }
  }
}

// An array naming object 4 `times` times.
std::string listing_four(int times) {
  std::string listed = "[";
  for (int i = 0; i < times; ++i) listed += "4 0 R ";
  return listed + "]";
}

// Pages of one annotation list each, the lists `listed` and the annotation 4 0 R; the pages' /Annots name the
// lists from object 5 on, `shared` pages naming the same one.
std::vector<std::string> pages_listing(int pages, const std::string& listed, const std::string& annotation, bool shared) {
  const int lists = shared ? 1 : pages;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(5 + lists + i) + " 0 R ";
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
                                   "<< /Type /Page /Parent 2 0 R >>", annotation};
  for (int i = 0; i < lists; ++i) objects.push_back(listed);
  for (int i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /Annots " + std::to_string(5 + (shared ? 0 : i)) + " 0 R >>");
  }
  return objects;
}

// The scan of `pdf` by the reader's road with the bytes it parsed.
std::pair<ScanVerdict, std::size_t> scan_counting(const std::string& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("counted.pdf", pdf.data(), pdf.size());
  ObjectReader reader(q, pdf);
  const ObjectSurvey survey = pdf_object_survey(reader);
  const std::size_t before = reader.bytes_parsed();
  const ScanVerdict verdict = pdf_active_content_scan(q, pdf, reader, survey).embedded;
  return {verdict, reader.bytes_parsed() - before};
}

// A document whose objects, compressed, make the scan parse far more than the file's bytes runs out of the scan's
// budget, counted in bytes parsed, and leaves the verdict undecided within it.
TEST(ActiveContentScan, TheBudgetBoundsTheBytesParsed) {
  const std::string listed = listing_four(20000);
  // Each page a list of its own, the lists in compressed object streams as qpdf writes them.
  dravik_test::TempDir dir;
  const auto plain = dravik_test::put_file(
      dir.path(), "plain.pdf",
      build_pdf(pages_listing(60, listed, "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>", false)));
  const auto packed = dir.path() / "packed.pdf";
  ASSERT_EQ(dravik_test::run_with_deadline({"qpdf", "--object-streams=generate", plain.string(), packed.string()})
                .exit_code,
            0);
  const std::string pdf = dravik_test::read_file(packed);
  ASSERT_LT(8 * pdf.size() + (1u << 20), 60 * listed.size());
  EXPECT_EQ(checked(pdf).embedded, ScanVerdict::Unknown);
  const auto [verdict, parsed] = scan_counting(pdf);
  EXPECT_EQ(verdict, ScanVerdict::Unknown);
  // The budget, and the one object whose reading crossed it.
  EXPECT_LE(parsed, 8 * pdf.size() + (1u << 20) + listed.size());
}

// Pages sharing one /Annots list: the list is read once, as an annotation listed many times is, so the scan stays
// well within its budget and answers as for one page listing it once.
TEST(ActiveContentScan, AnAnnotationListManyPagesShareIsReadOnce) {
  const std::string listed = listing_four(2000);
  struct Case {
    const char* name;
    std::string annotation;
    ScanVerdict expected;
  };
  const Case cases[] = {
      {"a square", "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>", ScanVerdict::Clean},
      {"a file attachment", "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] >>", ScanVerdict::Found},
      {"a link launching a file", "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /Launch /F << /RF << >> >> >> >>",
       ScanVerdict::Found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = build_pdf(pages_listing(1, listed, c.annotation, true));
    const std::string shared = build_pdf(pages_listing(10000, listed, c.annotation, true));
    EXPECT_EQ(checked(once).embedded, c.expected);
    EXPECT_EQ(checked(shared).embedded, c.expected);
    const auto [verdict, parsed] = scan_counting(shared);
    EXPECT_EQ(verdict, c.expected);
    EXPECT_LE(parsed, 2 * shared.size());
  }
}

TEST(ActiveContentScan, PdfA3MetadataWindow) {
  constexpr std::size_t kWindow = 1048576;
  const std::string pattern = "pdfaid:part=\"";
  auto pdfa3 = [&](const std::string& xmp, const std::string& extra = "") {
    return checked(build_pdf(doc("/Metadata 4 0 R", {stream(extra, xmp)}))).pdfa3;
  };
  // The pattern ends exactly at the window's end: the "3" behind it lies outside.
  EXPECT_FALSE(pdfa3(std::string(kWindow - pattern.size(), ' ') + pattern + "3\""));
  EXPECT_TRUE(pdfa3(std::string(kWindow - pattern.size() - 1, ' ') + pattern + "3\""));
  EXPECT_TRUE(pdfa3("<pdfaid:part>3</pdfaid:part>"));
  EXPECT_TRUE(pdfa3("pdfaid:part='3'"));
  EXPECT_FALSE(pdfa3("pdfaid:part=\"2\""));
  // The first pattern that occurs decides, at its first occurrence.
  EXPECT_FALSE(pdfa3("pdfaid:part=\"2\" pdfaid:part=\"3\" <pdfaid:part>3</pdfaid:part>"));
  EXPECT_FALSE(pdfa3("pdfaid:part=\"3\"", " /Filter /FlateDecode"));
  EXPECT_FALSE(pdfa3("pdfaid:part=\"3\"", " /Filter 99 0 R"));
}

// The scan from the bytes answers only documents whose every object it can read as the reader does, and then
// as the reader's way answers; any other document goes the reader's way.
TEST(ActiveContentScan, TheScanFromTheBytesAnswersOnlyWhatItReadsAsTheReaderDoes) {
  const std::string square = "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>";
  const std::string xmp = "<x:xmpmeta pdfaid:part=\"3\"/>";
  struct Case {
    const char* name;
    std::string pdf;
    bool plain;  // the scan from the bytes answers
    ScanVerdict embedded;
  };
  const Case cases[] = {
      {"a one-page document", dravik_test::one_page_pdf(), true, ScanVerdict::Clean},
      {"a form field whose actions are null or name a null object",
       build_pdf(doc("/AcroForm << /Fields [4 0 R] >>", {"<< /FT /Tx /T (a) /AA << /K null /F 5 0 R /V 6 0 R >> >>",
                                                         "null", "<< /S /Launch /F << /RF << >> >> >>"})),
       true, ScanVerdict::Found},
      {"actions in key order, a file behind the last",
       build_pdf(doc("/OpenAction 4 0 R /AA << /Z 5 0 R /A 6 0 R >>",
                     {"<< /S /JavaScript /JS (x) >>", "<< /S /Launch /F << /RF << >> >> >>", "<< /S /Named /N /Next >>"})),
       true, ScanVerdict::Found},
      {"outlines with actions", build_pdf(doc("/Outlines 4 0 R", {"<< /First 5 0 R >>", "<< /Title (a) /A << /S /Launch /F << /RF << >> >> >> >>"})),
       true, ScanVerdict::Found},
      {"PDF/A-3 metadata", build_pdf(doc("/Metadata 4 0 R", {stream(" /Type /Metadata", xmp)})), true, ScanVerdict::Clean},
      {"a page of annotations", build_pdf(doc("", {square})), true, ScanVerdict::Clean},
      {"a catalog that is not a dictionary", build_pdf({"[1 2]", kPages, kPage}), true, ScanVerdict::Clean},
      {"an object named that is not there", build_pdf(doc("/X 9 0 R")), false, ScanVerdict::Clean},
      {"a name with an escape", build_pdf(doc("/X /A#20B")), false, ScanVerdict::Clean},
      {"an object that is a reference, met by the scan",
       build_pdf(doc("/AcroForm 4 0 R", {"5 0 R", "<< /Fields [] >>"})), false, ScanVerdict::Clean},
      {"an embedded file stream", build_pdf(doc("/X 4 0 R", {stream(" /Type /EmbeddedFile", "ek")})), false,
       ScanVerdict::Clean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain_scan(c.pdf).has_value(), c.plain);
    EXPECT_EQ(checked(c.pdf).embedded, c.embedded);
  }
}

// What qpdf shows of a document: its attachments' list, or one object as it reads it.
std::string qpdf_shows(const std::string& pdf, int object) {
  dravik_test::TempDir dir;
  const auto path = dir / "shown.pdf";
  dravik_test::write_file(path, pdf);
  const std::string option = object == 0 ? "--list-attachments" : "--show-object=" + std::to_string(object);
  const auto r = dravik_test::command_output_lines("qpdf " + option + " '" + path.string() + "' 2>&1");
  std::string out;
  if (r) {
    for (const auto& line : r->lines) out += line + "\n";
  }
  return out;
}

// VT is white space to qpdf: an entry behind it is the entry qpdf shows (its attachment list, its object), and the
// scan finds the file on both roads, the walk's shortcut for objects it does not build included.
TEST(ActiveContentScan, EntriesBehindVtAreReadAsQpdfReadsThem) {
  for (const auto& c : dravik_test::disputed_byte_docs(4)) {
    SCOPED_TRACE(c.name);
    const std::string pdf = dravik_test::disputed_byte_pdf(c);
    const std::string shown = qpdf_shows(pdf, c.show_object);
    EXPECT_NE(shown.find(c.show_object == 0 ? "a.txt ->" : c.shown), std::string::npos) << shown;
    EXPECT_EQ(checked(pdf).embedded, ScanVerdict::Found);
    // Read as the readers that take VT for a name byte read it, the document holds no file.
    EXPECT_EQ(checked(dravik_test::disputed_byte_pdf(dravik_test::with_vt_as_name_byte(c))).embedded,
              ScanVerdict::Clean);
  }
  // The raw scan of bytes no reader can load ends the name at VT as well.
  EXPECT_EQ(pdf_active_content_scan(std::string("not a pdf /EF\v<< >>")).embedded, ScanVerdict::Unknown);
}

TEST(ActiveContentScan, RawFallbackAndPdfA3) {
  EXPECT_EQ(pdf_active_content_scan("not a pdf /Na#6De").embedded, ScanVerdict::Unknown);
  EXPECT_EQ(pdf_active_content_scan("not a pdf /EFX /Other").embedded, ScanVerdict::Clean);
  EXPECT_EQ(pdf_active_content_scan("not a pdf /AFRelationship").embedded, ScanVerdict::Unknown);
  // NUL is PDF white space: the name before it is "/EF" for the raw scan as for every other reader.
  EXPECT_EQ(pdf_active_content_scan(std::string("not a pdf /EF\0/Other", 20)).embedded, ScanVerdict::Unknown);
  std::string xmp = "<x:xmpmeta pdfaid:part=\"3\"/>";
  auto r = pdf_active_content_scan(build_pdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>", kPages, kPage,
                                              "<< /Type /Metadata /Length " + std::to_string(xmp.size()) +
                                                  " >>\nstream\n" + xmp + "\nendstream"}));
  EXPECT_TRUE(r.pdfa3);
  EXPECT_EQ(r.embedded, ScanVerdict::Clean);
  EXPECT_EQ(pdf_name_unescape("Encr#79pt"), "Encrypt");
  EXPECT_EQ(pdf_name_unescape("a#zzb#"), "a#zzb#");
}

}  // namespace

namespace {

// The raw-token scan answers from its first matching name whether or not the bytes are searched first for what a
// match needs: a marker at the start of a name, /EF alone, or a '#'.
TEST(TokenScan, FindsTheFirstMatchingNameAndNothingWhereNoneCanStand) {
  static constexpr std::string_view kMarks[] = {"/DSS", "/ObjStm", "/EF"};
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"nothing of them", "<< /Type /Catalog /Pages 2 0 R >>", std::nullopt},
      {"empty", "", std::nullopt},
      {"a marker at a name's start", "<< /DSSx 1 >>", 8},
      {"a marker inside a longer name only", "<< /ADSS 1 /XObjStm 2 >>", std::nullopt},
      {"/EF longer is not /EF", "<< /EFx 1 /EFF 2 >>", std::nullopt},
      {"/EF alone", "<< /EFx 1 /EF 2 >>", 13},
      {"a '#' outside any name", "(a#b) 5 0 R % #", std::nullopt},
      {"a '#' in a name", "(a#b) /A#20B 1", 12},
      {"the first of two", "/ObjStm /DSS", 7},
      {"a marker in a string is still a name to this scan", "(/DSS)", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pdf_token_scan(c.bytes, kMarks), c.end);
  }
}

}  // namespace
