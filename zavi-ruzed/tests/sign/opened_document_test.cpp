// The page geometry of a document opened for signing, checked against pdfinfo and qpdf on qpdf-made files, the
// refusals of crafted files, the changed-document check and the re-check before signing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_dirs/digest.h"
#include "bulk/scan_registry.h"
#include "json/write.h"
#include "kit/classic_pdf.h"
#include "sign/opened_document.h"
#include "support/run_process.h"

namespace {

using namespace dravik_zozo_derez::sign;
using dravik_test::classic_pdf;
using dravik_zozo_derez::testsupport::environment_with;
using dravik_zozo_derez::testsupport::run_process;
namespace fs = std::filesystem;

const std::string kOpenFailed(kPdfOpenFailedText);

// Catalog, Pages with the given attributes and kids 3.., then the pages.
std::string doc(const std::string& pages_extra, const std::vector<std::string>& page_extras) {
  std::string kids;
  for (std::size_t i = 0; i < page_extras.size(); ++i) kids += std::to_string(i + 3) + " 0 R ";
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                       std::to_string(page_extras.size()) + " " + pages_extra + " >>"};
  for (const auto& e : page_extras) objs.push_back("<< /Type /Page /Parent 2 0 R " + e + " >>");
  return classic_pdf(objs);
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("opened-doc-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
  fs::path put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

std::string run_ok(const std::vector<std::string>& argv) {
  auto r = run_process(argv, environment_with({}), std::chrono::seconds(60));
  EXPECT_TRUE(r.exit_code && (*r.exit_code == 0 || *r.exit_code == 3)) << argv[0] << ": " << r.err;
  return r.out;
}

// pdfinfo's visible box (CropBox, clipped to the MediaBox) and rotation per page, and qpdf's page objects, as text
// in the form our pages are rendered below.
std::vector<std::string> oracle_pages(const fs::path& file) {
  const std::string info = run_ok({"/usr/bin/pdfinfo", "-box", "-f", "1", "-l", "9999", file.string()});
  const std::string show = run_ok({"/usr/bin/qpdf", "--show-pages", file.string()});
  std::vector<std::string> out;
  std::regex crop(R"(Page\s+(\d+) CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+))");
  std::regex rot(R"(Page\s+(\d+) rot:\s+(\d+))");
  std::regex obj(R"(page (\d+): (\d+) (\d+) R)");
  std::map<int, std::string> boxes, rots, objs;
  for (std::sregex_iterator it(info.begin(), info.end(), crop), end; it != end; ++it) {
    const double x0 = std::stod((*it)[2]), y0 = std::stod((*it)[3]), x1 = std::stod((*it)[4]),
                 y1 = std::stod((*it)[5]);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f %.2f", x1 - x0, y1 - y0, x0, y0);
    boxes[std::stoi((*it)[1])] = buf;
  }
  for (std::sregex_iterator it(info.begin(), info.end(), rot), end; it != end; ++it) rots[std::stoi((*it)[1])] = (*it)[2];
  for (std::sregex_iterator it(show.begin(), show.end(), obj), end; it != end; ++it) {
    objs[std::stoi((*it)[1])] = std::string((*it)[2]) + " " + std::string((*it)[3]);
  }
  for (const auto& [n, box] : boxes) out.push_back(box + " rot " + rots[n] + " obj " + objs[n]);
  return out;
}

std::vector<std::string> our_pages(const std::vector<OpenedPage>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f %.2f rot %u obj %u %u", p.wm, p.hm, p.llx, p.lly, p.rotate,
                  p.obj_num, p.obj_gen);
    out.push_back(buf);
  }
  return out;
}

TEST(PageTree, QpdfMadeFilesAgreeWithPdfinfoAndQpdf) {
  Scratch s;
  const std::string base = doc("/MediaBox [0 0 595 842]",
                               {"", "/MediaBox [0 0 612 792] /CropBox [10 20 300 400]", "/Rotate 180",
                                "/MediaBox [612 792 0 0] /CropBox [-50 -50 5000 5000]"});
  s.put("base.pdf", base);
  run_ok({"/usr/bin/qpdf", (s.dir / "base.pdf").string(), "--rotate=+90:1,3", (s.dir / "rotated.pdf").string()});
  run_ok({"/usr/bin/qpdf", "--linearize", (s.dir / "rotated.pdf").string(), (s.dir / "linear.pdf").string()});
  run_ok({"/usr/bin/qpdf", "--object-streams=generate", (s.dir / "base.pdf").string(), (s.dir / "objstm.pdf").string()});
  for (const char* name : {"base.pdf", "rotated.pdf", "linear.pdf", "objstm.pdf"}) {
    auto pages = pdf_page_tree(s.read(name));
    ASSERT_TRUE(pages) << name << ": " << pages.error();
    EXPECT_EQ(our_pages(*pages), oracle_pages(s.dir / name)) << name;
  }
  auto rotated = pdf_page_tree(s.read("rotated.pdf"));
  EXPECT_EQ((*rotated)[2].rotate, 270u);  // 180 + 90
  EXPECT_DOUBLE_EQ((*rotated)[0].base_width, 842);
  EXPECT_DOUBLE_EQ((*rotated)[0].base_height, 595);
}

TEST(PageTree, UserUnitScalesOnlyTheDisplayedSize) {
  Scratch s;
  // The UserUnit written into the page dictionary by Python, then normalised by qpdf.
  s.put("plain.pdf", doc("/UserUnit 3", {"/MediaBox [0 0 200 100]", "/MediaBox [0 0 200 100] /Rotate -90",
                                         "/MediaBox [0 0 200 100]"}));
  auto py = run_process({"/usr/bin/python3", "-c",
                         "import sys;d=open(sys.argv[1],'rb').read();"
                         "d=d.replace(b'/MediaBox [0 0 200 100] /Rotate',b'/MediaBox [0 0 200 100] /UserUnit 2.5 /Rotate',1);"
                         "d=d.replace(b'/Parent 2 0 R /MediaBox [0 0 200 100] >>',b'/Parent 2 0 R /MediaBox [0 0 200 100] /UserUnit 0 >>',1);"
                         "open(sys.argv[2],'wb').write(d)",
                         (s.dir / "plain.pdf").string(), (s.dir / "raw.pdf").string()},
                        environment_with({}));
  ASSERT_EQ(py.exit_code, 0) << py.err;
  run_ok({"/usr/bin/qpdf", (s.dir / "raw.pdf").string(), (s.dir / "unit.pdf").string()});
  auto pages = pdf_page_tree(s.read("unit.pdf"));
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ(our_pages(*pages), oracle_pages(s.dir / "unit.pdf"));
  // Page 1: UserUnit 0 counts as 1; the pages node's UserUnit is not inherited.
  EXPECT_DOUBLE_EQ((*pages)[0].base_width, 200);
  // Page 2: -90 is 270, sizes swapped and scaled by 2.5; wm and hm stay.
  EXPECT_EQ((*pages)[1].rotate, 270u);
  EXPECT_DOUBLE_EQ((*pages)[1].wm, 200);
  EXPECT_DOUBLE_EQ((*pages)[1].base_width, 250);
  EXPECT_DOUBLE_EQ((*pages)[1].base_height, 500);
  EXPECT_DOUBLE_EQ((*pages)[2].base_height, 100);
}

std::string linearized_doc(const std::string& params, bool right_length) {
  const std::vector<std::string> objs = {"<< /Linearized 1 /L 0000000000 " + params + " >>",
                                         "<< /Type /Catalog /Pages 3 0 R >>",
                                         "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 595 842] >>"};
  std::string pdf = classic_pdf(objs, "%PDF-1.7\n", 2);
  char len[16];
  std::snprintf(len, sizeof len, "%010zu", pdf.size() + (right_length ? 0 : 1));
  pdf.replace(pdf.find("0000000000 "), 10, len);
  return pdf;
}

TEST(PageTree, CraftedFilesOfEachClass) {
  struct Row {
    const char* name;
    std::string pdf;
    std::string expected;  // "ok <pages>" or the refusal
  };
  const std::string page = "<< /Type /Page /Parent 2 0 R >>";
  const std::vector<Row> rows = {
      {"direct kid",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R << /Type /Page /Parent 2 0 R >>] /Count 2 >>", page}),
       kOpenFailed},
      {"kids cycle",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page,
                  "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}),
       kOpenFailed},
      {"root without Count",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", page}), kOpenFailed},
      {"intermediate without Count",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] >>", "<< /Type /Page /Parent 3 0 R >>"}),
       "ok 1"},
      {"wrong Count", classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2 >>", page}),
       kOpenFailed},
      {"Pages not a reference",
       classic_pdf({"<< /Type /Catalog /Pages << /Type /Pages /Kids [2 0 R] /Count 1 >> >>",
                  "<< /Type /Page /MediaBox [0 0 10 10] >>"}),
       kOpenFailed},
      // The walk takes a Page with Kids as a leaf, but the reader descends into
      // its kids: the two page lists differ, so the document is refused.
      {"page with kids",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /Kids [4 0 R] >>", "<< /Type /Page /Parent 3 0 R >>"}),
       kOpenFailed},
      {"no pages", classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}),
       std::string(kPdfNoPagesText)},
      {"box out of range", doc("", {"/MediaBox [0 0 2000000 792]"}), kOpenFailed},
      {"empty box takes the default", doc("", {"/MediaBox [0 0 0 0]"}), "ok 1"},
      {"real 90.0 Rotate", doc("", {"/Rotate 90.0"}), kOpenFailed},
      {"real 360.0 Rotate", doc("", {"/Rotate 360.0"}), "ok 1"},
      {"Rotate too large", doc("", {"/Rotate 16777216"}), kOpenFailed},
      {"linearized with wrong N", linearized_doc("/O 4 /E 1 /N 2 /T 1 /H [1 1]", true), kOpenFailed},
      {"linearized and right", linearized_doc("/O 4 /E 1 /N 1 /T 1 /H [1 1 1 1]", true), "ok 1"},
      {"linearized with wrong O", linearized_doc("/O 3 /E 1 /N 1 /T 1 /H [1 1]", true), kOpenFailed},
      {"linearized with a wrong length is not linearized", linearized_doc("/O 4 /E 1 /N 2 /T 1 /H [1 1]", false),
       "ok 1"},
      {"linearized with three hints is not linearized", linearized_doc("/O 4 /E 1 /N 2 /T 1 /H [1 1 1]", true),
       "ok 1"},
      {"escaped Linearized name",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R /Lineari#7aed 1 >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  page},
                 "%PDF-1.7\njunk\n"),
       kOpenFailed},
      {"escaped name when the first object is found", classic_pdf({"<< /Type /Catalog /Pages 2 0 R /Lineari#7aed 1 >>",
                                                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page}),
       "ok 1"},
      {"short token is no match",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R /Linear 1 >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page},
                 "%PDF-1.7\njunk\n"),
       "ok 1"},
      // In the scan for the name only tab, line feed, form feed, carriage return and space end a name: a NUL
      // byte is part of it, so "Linearized" followed by NUL is another name.
      {"name followed by NUL is another name",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page},
                 std::string("%PDF-1.7\njunk /Linearized") + '\0' + "x\n"),
       "ok 1"},
      {"name followed by a form feed",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page},
                 "%PDF-1.7\njunk /Linearized\fx\n"),
       kOpenFailed},
      {"not a PDF", "hello", kOpenFailed},
  };
  for (const auto& r : rows) {
    auto pages = pdf_page_tree(r.pdf);
    EXPECT_EQ(pages ? "ok " + std::to_string(pages->size()) : pages.error(), r.expected) << r.name;
  }
}

TEST(PageTree, InheritanceDefaultsAndParentLoops) {
  auto pages = pdf_page_tree(classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 500 400] "
                                        "/Rotate 45 >>",
                                        "<< /Type /Page /Parent 2 0 R /CropBox [600 600 700 700] >>",
                                        "<< /Type /Page /Parent 4 0 R >>"}));
  ASSERT_TRUE(pages) << pages.error();
  // Inherited box, CropBox wholly outside, Rotate 45 counts as 0.
  EXPECT_EQ(our_pages(*pages)[0], "500.00 400.00 0.00 0.00 rot 0 obj 3 0");
  // A page that is its own parent: the lookup ends, the default box applies.
  EXPECT_EQ(our_pages(*pages)[1], "612.00 792.00 0.00 0.00 rot 0 obj 4 0");
  const std::string json =
      dravik_qes_core::json::dump_compact(open_pdf_view_json(OpenPdfView{"/t/a.pdf", "QUJD", {(*pages)[0]}, {}}))
          .value();
  EXPECT_EQ(json,
            R"({"path":"/t/a.pdf","bytes_base64":"QUJD","pages":[{"wm":500.0,"hm":400.0,"rotate":0,"llx":0.0,"lly":0.0,)"
            R"("base_width":500.0,"base_height":400.0,"obj_num":3,"obj_gen":0}]})");
  OpenedPage odd;
  odd.wm = std::numeric_limits<double>::infinity();
  EXPECT_EQ(dravik_qes_core::json::dump_compact(
                open_pdf_view_json(OpenPdfView{"p", "", {odd}, DocumentRefusal{"BOZUK_PDF", "x"}}))
                .value(),
            R"({"path":"p","bytes_base64":"","pages":[{"wm":null,"hm":0.0,"rotate":0,"llx":0.0,"lly":0.0,)"
            R"("base_width":0.0,"base_height":0.0,"obj_num":0,"obj_gen":0}],"signing_blocked":{"code":"BOZUK_PDF","message":"x"}})");
}

TEST(DocumentChanged, DigestComparison) {
  const std::string bytes = "%PDF-1.7 belge";
  std::string hex = dravik_qes_core::app_dirs::sha256_hex(bytes);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(document_changed_check(bytes, std::nullopt), std::nullopt);
  EXPECT_EQ(document_changed_check(bytes, hex), std::nullopt);
  EXPECT_EQ(document_changed_check(bytes, "  " + upper + "\n"), std::nullopt);
  EXPECT_EQ(document_changed_check(bytes, hex.substr(1)), std::string(kDocumentChangedText));
  EXPECT_EQ(document_changed_check(bytes + " ", hex), std::string(kDocumentChangedText));
  EXPECT_EQ(document_changed_check(bytes, ""), std::string(kDocumentChangedText));
}

dravik_qes_core::pades::PlacementInput placement(std::uint64_t page, double wm, double hm, std::uint32_t rotate,
                                                 double llx = 0, double lly = 0) {
  dravik_qes_core::pades::PlacementInput p;
  p.page = page;
  p.geom.wm = wm;
  p.geom.hm = hm;
  p.geom.rotate = rotate;
  p.geom.llx = llx;
  p.geom.lly = lly;
  return p;
}

TEST(PdfRejection, RefusalCodesAndGeometry) {
  const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Rotate 90 >>";
  std::string unreadable_files = classic_pdf({"<< /Type /Catalog /Pages 2 0 R /Extra 9 0 R >>", kPages, kPage});
  unreadable_files.insert(unreadable_files.find("xref"), "% 9 0 obj\n");
  std::string encrypted = classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage, "<< /Filter /Standard >>"});
  encrypted.replace(encrypted.find(" >>\nstartxref"), 3, " /Encrypt 4 0 R >>");
  struct Row {
    const char* name;
    std::string pdf;
    dravik_qes_core::pades::PlacementInput placement;
    std::string expected;  // "code" or "none"
  };
  const auto good = placement(0, 595, 842, 90);
  const std::vector<Row> rows = {
      {"certified",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>", kPages, kPage,
                  "<< /Type /Sig /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 1 >> >>] >>"}),
       good, "BELGE_SERTIFIKALI"},
      {"permissions unreadable",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>", kPages, kPage,
                  "<< /Type /Sig /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 0 >> >>] >>"}),
       good, "BELGE_IZINLERI_OKUNAMADI"},
      {"embedded files",
       classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage,
                  "<< /Type /Filespec /F (a.txt) /EF << /F 5 0 R >> >>", "<< /Length 0 >>\nstream\n\nendstream"}),
       good, "PDF_EMBEDDED_FILES_REJECTED"},
      {"embedded files unreadable", unreadable_files, good, "PDF_EMBEDDED_FILES_UNREADABLE"},
      {"encrypted", encrypted, good, "PDF_ENCRYPTED_REJECTED"},
      {"broken page tree", classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", kPage}),
       good, "BOZUK_PDF"},
      {"matching geometry", classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage}), good, "none"},
      {"rotate 450 matches 90", classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage}),
       placement(0, 595.0000009, 842, 450), "none"},
      {"width off by more than a millionth", classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage}),
       placement(0, 595.000002, 842, 90), "PAGE_GEOMETRY_MISMATCH"},
      {"other rotation", classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage}), placement(0, 595, 842, 0),
       "PAGE_GEOMETRY_MISMATCH"},
      {"page beyond the last", classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage}),
       placement(1, 595, 842, 90), "PAGE_GEOMETRY_MISMATCH"},
  };
  for (const auto& r : rows) {
    auto refusal = pdf_rejection_message(r.pdf, r.placement);
    EXPECT_EQ(refusal ? refusal->code : "none", r.expected) << r.name;
    if (refusal && refusal->code == "PAGE_GEOMETRY_MISMATCH") {
      EXPECT_EQ(refusal->message, kDocumentChangedText);
    }
    if (refusal && refusal->code == "BOZUK_PDF") {
      EXPECT_EQ(refusal->message, kOpenFailed);
    }
  }
}

}  // namespace

namespace {

TEST(OpenedDocuments, RecordLookupByComponents) {
  auto& registry = dravik_zozo_derez::bulk::BulkScanRegistry::global();
  registry.clear();
  const std::string bytes = "%PDF-1.7 taranan";
  std::array<std::uint8_t, 32> digest{};
  const std::string hex = dravik_qes_core::app_dirs::sha256_hex(bytes);
  for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  EXPECT_FALSE(opened_document_digest("/t/a.pdf"));  // no record yet
  EXPECT_FALSE(matches_opened_document("/t/a.pdf", bytes));
  registry.insert("/t//a.pdf", {digest, true});
  registry.insert("/t/b.pdf", {digest, false});
  EXPECT_TRUE(matches_opened_document("/t/a.pdf", bytes));
  EXPECT_TRUE(matches_opened_document("//t/a.pdf/", bytes));
  EXPECT_FALSE(matches_opened_document("t/a.pdf", bytes));      // relative is another path
  // A "." component names the folder it is in, so it is no component of its own; only a leading one of a
  // relative path stays.
  EXPECT_TRUE(matches_opened_document("/t/./a.pdf", bytes));
  EXPECT_TRUE(matches_opened_document("/./t/a.pdf/.", bytes));
  EXPECT_FALSE(matches_opened_document("/t/../t/a.pdf", bytes));  // ".." is a component: links make it another path
  registry.insert("./r/c.pdf", {digest, true});
  EXPECT_TRUE(matches_opened_document("./r/./c.pdf", bytes));
  EXPECT_FALSE(matches_opened_document("r/c.pdf", bytes));
  EXPECT_FALSE(matches_opened_document("/T/a.pdf", bytes));      // letter case counts
  EXPECT_FALSE(matches_opened_document("/t/a.pdf", bytes + " ")); // changed since the scan
  EXPECT_FALSE(matches_opened_document("/t/b.pdf", bytes));      // not signable
  ASSERT_TRUE(opened_document_digest("/t/b.pdf"));
  EXPECT_EQ(opened_document_digest("/t/b.pdf")->first, digest);  // the preview reads it whatever the flag says
  registry.insert("/t/a.pdf", {digest, false});                  // a later scan replaces the record
  EXPECT_FALSE(matches_opened_document("/t/a.pdf", bytes));
  registry.clear();
  EXPECT_FALSE(opened_document_digest("/t/b.pdf"));
}

}  // namespace
