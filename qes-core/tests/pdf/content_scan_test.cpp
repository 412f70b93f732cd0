// Embedded files and active content found through the structure, with the raw-token fallback.
#include <gtest/gtest.h>

#include "pdf/content_scan.h"
#include "support/pades_fixtures.h"

namespace {

using namespace dravik_qes_core::pdf;
using dravik_test::build_pdf;

const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";

ScanVerdict scan(const std::vector<std::string>& objects) { return pdf_active_content_scan(build_pdf(objects)).embedded; }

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
