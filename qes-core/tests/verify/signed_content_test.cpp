// The real kind of signed content, its agreement with the declared type, and the warnings it leads to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pades_fixtures.h"
#include "support/temp_dir.h"
#include "verify/cfb_builder.h"
#include "verify/signed_content.h"
#include "verify/zip_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using K = v::FileKind;
using SV = v::ScanVerdict;

// Builds small inputs in memory, one or more for most kinds, and compares only the detected kind
// and pdfa3 in the loop. Macro verdicts are checked after it, on two inputs of their own.
TEST(ContentInspect, SniffedKinds) {
  std::string mz_bad = "MZ" + std::string(62, 'a');
  // Bytes 60 to 63 then read "zaaa", as a little-endian offset 0x6161617A in a string of 64 bytes.
  // No PE header can be there, and since the rest is plain letters the answer is Text rather than
  // Executable.
  mz_bad[60] = 'z';  // an offset far past the end
  std::string pe(128, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  // The header offset is a little-endian 32-bit value at byte 60; its other three bytes are
  // already zero, so it reads 64, where the next line puts the PE mark.
  pe[60] = 64;
  // The explicit length keeps the two NUL bytes. Without it the replacement would be just "PE" and
  // the string would shrink to 126 bytes.
  pe.replace(64, 4, std::string("PE\0\0", 4));
  std::string cut = std::string(4095, 'a') + "\xC3\xA7";  // "ç" cut at byte 4096
  struct Case {
    const char* what;
    std::string bytes;
    K kind;
  };
  // Several rows sit on a limit. With 1019 spaces the five bytes of "%PDF-" end at byte 1024; with
  // 1020 they end at 1025 and the file is Text. After 4093 letters, three bytes of a four-byte
  // character fit in 4096. A cut character at the end passes only if some continuation could
  // complete it: E2 82 can, while C0, F5, E0 80 and ED A0 cannot. Literals such as "\x7F" "ELF"
  // are split because the hex escape would otherwise take in the following E.
  const std::vector<Case> cases = {
      {"empty", "", K::Unknown},
      {"jpeg", "\xFF\xD8\xFF\xE0", K::Jpeg},
      {"gif", "GIF89a..", K::Gif},
      {"png", std::string("\x89PNG\r\n\x1A\n", 8), K::Png},
      {"compound file", t::build_cfb({t::CfbEntry{u"WordDocument", 2, "w"}}), K::Ole},
      {"elf", "\x7F" "ELF\x02", K::Executable},
      {"mach-o", std::string("\xCF\xFA\xED\xFE\x07", 5), K::Executable},
      {"pe", pe, K::Executable},
      {"MZ pointing past the end", mz_bad, K::Text},
      {"ooxml, name in upper case", t::build_zip({t::ZipMember{.name = "[CONTENT_TYPES].XML", .data = "<T/>"}}), K::Ooxml},
      {"zip", t::build_zip({t::ZipMember{.name = "a.txt", .data = "a"}}), K::Zip},
      {"zip header without a directory", std::string("PK\x03\x04", 4) + "bozuk", K::Zip},
      {"pdf after 1019 spaces", std::string(1019, ' ') + "%PDF-1.7", K::Pdf},
      {"spaces then pdf at 1020", std::string(1020, ' ') + "%PDF-1.7", K::Text},
      {"utf-8 cut at the window end", cut, K::Text},
      {"three of four bytes cut at the window end", std::string(4093, 'a') + "\xF0\x9F\x98\x80", K::Text},
      {"a lead that starts no sequence at the end", "metin\xC0", K::Unknown},
      {"a lead beyond U+10FFFF at the end", "metin\xF5\x80", K::Unknown},
      {"an overlong start at the end", "metin\xE0\x80", K::Unknown},
      {"a surrogate start at the end", "metin\xED\xA0", K::Unknown},
      {"a valid start at the end", "metin\xE2\x82", K::Text},
      {"utf-16 xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10), K::Xml},
      {"bom, space, element", "\xEF\xBB\xBF  <a/>", K::Xml},
      {"control character", "metin\x01", K::Unknown},
      {"invalid utf-8", "a\xFF" "b", K::Unknown},
      {"one letter", "a", K::Text},
  };
  for (const Case& c : cases) {
    const auto r = v::content_inspect(c.bytes);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    // This tests that the optional is empty. A stored false would pass unnoticed here only if read
    // as a value, so for other kinds "not a PDF" stays distinct from "a PDF without the mark".
    if (c.kind != K::Pdf) { EXPECT_FALSE(r.pdfa3) << c.what; }
  }
  const auto empty = v::content_inspect("");
  // Empty input has kind Unknown but still a Clean macro verdict: an unrecognised kind does not by
  // itself make the scan Unknown.
  EXPECT_EQ(empty.macro, SV::Clean);
  // An entry named Macros is enough for Found, even with no macro code in it.
  EXPECT_EQ(v::content_inspect(t::build_cfb({t::CfbEntry{u"Macros", 1, ""}})).macro, SV::Found);
}

TEST(ContentInspect, NormalisationAndDisplay) {
  // Parameters after the semicolon and outer spaces go, and letters become lower case. The
  // rejected forms below show that exactly one slash, text on both sides and no inner space are
  // required.
  EXPECT_EQ(v::mime_normalize(" Application/PDF ; q=1"), std::optional<std::string>("application/pdf"));
  EXPECT_EQ(v::mime_normalize("a/b/c"), std::nullopt);
  EXPECT_EQ(v::mime_normalize("/pdf"), std::nullopt);
  EXPECT_EQ(v::mime_normalize("application/"), std::nullopt);
  EXPECT_EQ(v::mime_normalize("app lication/pdf"), std::nullopt);
  EXPECT_EQ(v::mime_normalize("x-a!#$&-^_.+/y"), std::optional<std::string>("x-a!#$&-^_.+/y"));
  // The second argument is the raw text and the result is trimmed. When normalisation fails, as
  // for "Bir belge", there is no hint at all.
  EXPECT_EQ(v::content_hints_media_type(v::mime_normalize(" text/plain "), " text/plain "),
            std::optional<std::string>("text/plain"));
  EXPECT_EQ(v::content_hints_media_type(v::mime_normalize("Bir belge"), "Bir belge"), std::nullopt);
  // The tab, the trailing space and both bytes of the non-ASCII letter are dropped; the next check
  // caps the length at 100.
  EXPECT_EQ(v::declared_display_text("\timage/\xC3\xA7png "), "image/png");
  EXPECT_EQ(v::declared_display_text(std::string(150, 'a')), std::string(100, 'a'));
}

// Keeps the order of the warnings, so comparing against this list also fixes the order in which
// mime_check adds them.
std::vector<std::string> codes(const v::SignatureReport& r) {
  std::vector<std::string> out;
  for (const auto& w : r.warnings) out.emplace_back(v::verify_warning_code(w));
  return out;
}

// The inspections are written by hand, so this covers mime_check alone, apart from how kinds are
// sniffed.
TEST(ContentInspect, MimeCheckOverItsCases) {
  using D = v::declared::Declared;
  struct Case {
    const char* what;
    v::ContentInspection inspection;
    v::DeclaredContentType declared;
    // Three inner states matter once a record exists: true, false, and empty for a type that could
    // not be judged. In the table std::optional<bool>() gives a record with an empty match, while
    // std::nullopt gives no record.
    std::optional<std::optional<bool>> match;  // outer absent: no content record
    std::optional<std::string> shown;
    std::vector<std::string> warnings;
  };
  const v::ContentInspection pdf{.macro = SV::Clean, .pdfa3 = false, .embedded = SV::Clean, .kind = K::Pdf};
  const v::ContentInspection png{.macro = SV::Clean, .pdfa3 = std::nullopt, .embedded = SV::Clean, .kind = K::Png};
  const v::ContentInspection ooxml{.macro = SV::Found, .pdfa3 = std::nullopt, .embedded = SV::Clean, .kind = K::Ooxml};
  const v::ContentInspection ole{.macro = SV::Clean, .pdfa3 = std::nullopt, .embedded = SV::Clean, .kind = K::Ole};
  const v::ContentInspection unknown{.macro = SV::Unknown, .pdfa3 = std::nullopt, .embedded = SV::Clean, .kind = K::Unknown};
  const v::ContentInspection pdf_attached{.macro = SV::Found, .pdfa3 = true, .embedded = SV::Found, .kind = K::Pdf};
  // Both scans are Unknown here, yet the table expects a single CONTENT_NOT_INSPECTED, so that
  // warning is not repeated per scan.
  const v::ContentInspection pdf_unreadable{.macro = SV::Unknown, .pdfa3 = false, .embedded = SV::Unknown, .kind = K::Pdf};
  // A declared type can match more than one kind: application/zip accepts Ooxml, and text/plain
  // accepts Unknown. An absent declaration leaves the match empty without MIME_UNCHECKED, unlike a
  // type that is declared but not known. Scan warnings do not depend on the declaration, so they
  // appear even when it is not applicable.
  const std::vector<Case> cases = {
      {"pdf declared with parameters", pdf, D{"Application/PDF; q=1"}, std::optional<bool>(true),
       "Application/PDF; q=1", {}},
      {"pdf on png", png, D{"application/pdf"}, std::optional<bool>(false), "application/pdf", {"MIME_MISMATCH"}},
      {"unknown image type", png, D{"image/webp"}, std::optional<bool>(), "image/webp", {"MIME_UNCHECKED"}},
      {"not a media type", png, D{"resim"}, std::optional<bool>(), "resim", {"MIME_UNCHECKED"}},
      {"macro-enabled on ooxml", ooxml, D{"application/vnd.ms-Word.Document.MacroEnabled.12"},
       std::optional<bool>(true), "application/vnd.ms-Word.Document.MacroEnabled.12", {"MACRO_CONTENT"}},
      {"macro-enabled on ole", ole, D{"application/vnd.ms-excel.sheet.macroenabled.12"}, std::optional<bool>(false),
       "application/vnd.ms-excel.sheet.macroenabled.12", {"MIME_MISMATCH"}},
      {"openxml on ole", ole, D{"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
       std::optional<bool>(false), "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       {"MIME_MISMATCH"}},
      {"zip type on ooxml", ooxml, D{"application/zip"}, std::optional<bool>(true), "application/zip", {"MACRO_CONTENT"}},
      {"text on unknown", unknown, D{"text/plain"}, std::optional<bool>(true), "text/plain", {"CONTENT_NOT_INSPECTED"}},
      {"xml suffix on png", png, D{"image/svg+xml"}, std::optional<bool>(false), "image/svg+xml", {"MIME_MISMATCH"}},
      {"octet stream", png, D{"application/octet-stream"}, std::optional<bool>(true), "application/octet-stream", {}},
      {"absent", png, v::declared::Absent{}, std::optional<bool>(), std::nullopt, {}},
      {"not applicable, embedded files", pdf_attached, v::declared::NotApplicable{}, std::nullopt, std::nullopt,
       {"MACRO_CONTENT", "EMBEDDED_FILES"}},
      {"not applicable, unreadable twice", pdf_unreadable, v::declared::NotApplicable{}, std::nullopt, std::nullopt,
       {"CONTENT_NOT_INSPECTED"}},
      {"order of all", v::ContentInspection{.macro = SV::Found, .pdfa3 = false, .embedded = SV::Unknown, .kind = K::Pdf},
       D{"image/png"}, std::optional<bool>(false), "image/png", {"MIME_MISMATCH", "MACRO_CONTENT", "CONTENT_NOT_INSPECTED"}},
  };
  for (const Case& c : cases) {
    v::SignatureReport report;
    v::mime_check(report, c.inspection, c.declared);
    EXPECT_EQ(codes(report), c.warnings) << c.what;
    EXPECT_EQ(report.content.has_value(), c.match.has_value()) << c.what;
    // Skips the field checks when either side is absent; a disagreement about presence has already
    // failed above, and an empty optional must not be dereferenced.
    if (report.content && c.match) {
      EXPECT_EQ(report.content->mime_match, *c.match) << c.what;
      EXPECT_EQ(report.content->declared_mime, c.shown) << c.what;
      EXPECT_EQ(report.content->sniffed_type, c.inspection.kind) << c.what;
    }
  }
  v::SignatureReport report;
  v::mime_check(report, pdf_attached, v::declared::NotApplicable{});
  // Stops the test before index 1 is read. The codes compared above carry no payload, so the pdfa3
  // flag inside the warning needs this separate look.
  ASSERT_EQ(report.warnings.size(), 2u);
  EXPECT_TRUE(std::get<v::warning::EmbeddedFiles>(report.warnings[1]).pdfa3);
}

TEST(ContentInspect, PdfAttachments) {
  t::TempDir dir;
  const auto plain = t::put_file(dir.path(), "plain.pdf", t::one_page_pdf());
  t::put_file(dir.path(), "ek.txt", "ek dosya");
  const auto r = t::run_with_deadline({"qpdf", plain.string(), "--add-attachment", (dir / "ek.txt").string(), "--",
                                       (dir / "attached.pdf").string()});
  // The attached file exists only if qpdf succeeded, so going on after a failure would give
  // misleading results.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto clean = v::content_inspect(t::read_file(plain));
  EXPECT_EQ(clean.kind, K::Pdf);
  EXPECT_EQ(clean.embedded, SV::Clean);
  EXPECT_EQ(clean.pdfa3, std::optional<bool>(false));
  EXPECT_EQ(v::content_inspect(t::read_file(dir / "attached.pdf")).embedded, SV::Found);

  // A file attachment on page 500 of 500.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  // Object numbers follow positions in the list: 1 is the catalog, 2 the page tree, 3 to 502 the
  // pages and 503 the annotation. Adding an object earlier would shift these references.
  for (int i = 0; i < 500; ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count 500 >>");
  for (int i = 0; i < 500; ++i) {
    // Only the last page, object 502, refers to the annotation, so a scan that gave up after some
    // number of pages would miss it.
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]" +
                      std::string(i == 499 ? " /Annots [503 0 R]" : "") + " >>");
  }
  // There is no document-level attachment and no file specification here, so Found has to come
  // from the annotation's subtype.
  objects.push_back("<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] >>");
  EXPECT_EQ(v::content_inspect(t::build_pdf(objects)).embedded, SV::Found);
}

}  // namespace
