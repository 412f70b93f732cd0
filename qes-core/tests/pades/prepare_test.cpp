// The prepared revision: window, ByteRange, objects and their exact text, and the refusals that leave the input alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "appearance/canvas.h"
#include "incremental/xref.h"
#include "platform/lazy/lazy_library.h"
#include "pades_test_support.h"
#include "support/disputed_byte_docs.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using dravik_test::TestKey;

const dravik_test::TestSigner& rsa_signer() {
  static dravik_test::TestSigner s = dravik_test::make_signer(TestKey::Rsa2048);
  return s;
}

std::expected<pades::PreparedPdf, pades::PadesError> prepare(const std::string& input,
                                                             pades::PlacementInput placement = invisible_placement(),
                                                             appearance::ResolvedAppearance app = {},
                                                             pades::SigningTime t = test_time(), bool ts = false) {
  return pades::pades_prepare(input, placement, app, rsa_signer().cert_der, {}, t, ts);
}

TEST(Prepare, WindowAndByteRangeDescribeTheWholeFile) {
  for (bool ts : {false, true}) {
    std::string input = dravik_test::one_page_pdf();
    auto p = prepare(input, invisible_placement(), {}, test_time(), ts);
    ASSERT_TRUE(p) << p.error().display();
    std::size_t reserve = ts ? 32768 : 16384;
    EXPECT_EQ(p->contents_len, 2 * reserve + 2);
    const auto& br = p->byte_range;
    EXPECT_EQ(br[0], 0u);
    EXPECT_EQ(br[1], p->contents_offset);
    EXPECT_EQ(br[1] + p->contents_len, br[2]);
    EXPECT_EQ(br[2] + br[3], p->pdf.size());
    EXPECT_EQ(p->pdf[br[1]], '<');
    EXPECT_EQ(p->pdf[br[2] - 1], '>');
    EXPECT_EQ(p->pdf.substr(br[1] + 1, 2 * reserve), std::string(2 * reserve, '0'));
    std::string expected_br = "/ByteRange [0 " + std::to_string(br[1]) + " " + std::to_string(br[2]) + " " +
                              std::to_string(br[3]);
    EXPECT_NE(p->pdf.find(expected_br), std::string::npos);
    EXPECT_EQ(p->baseline.input_len, input.size());
    EXPECT_EQ(p->baseline.min_size, 7u);
  }
}

TEST(Prepare, ExactlyOneLineFeedBeforeTheRevision) {
  std::string with_lf = dravik_test::one_page_pdf();
  ASSERT_EQ(with_lf.back(), '\n');
  std::string without_lf = with_lf.substr(0, with_lf.size() - 1);
  auto a = prepare(with_lf);
  auto b = prepare(without_lf);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pdf.substr(with_lf.size(), 2), "1 ");  // the catalog follows at once
  EXPECT_EQ(b->pdf.substr(without_lf.size(), 3), "\n1 ");
}

TEST(Prepare, InvisibleAndVisibleObjectCountsAndSizes) {
  std::string input = dravik_test::one_page_pdf();
  auto inv = prepare(input);
  ASSERT_TRUE(inv);
  std::string tail = inv->pdf.substr(input.size());
  EXPECT_NE(tail.find("7 0 obj\n<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/M(D:20260305140709+03'00')"),
            std::string::npos);
  EXPECT_NE(tail.find("8 0 obj\n<</FT/Sig/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/V 7 0 R/T(Dravik_Signature_1)/P 3 0 R/F 132>>"),
            std::string::npos);
  EXPECT_NE(tail.find("trailer\n<</Size 9/Root 1 0 R/Info 6 0 R/ID [<"), std::string::npos);
  EXPECT_EQ(tail.find("9 0 obj"), std::string::npos);

  auto vis = prepare(input, invisible_placement(), visible_appearance());
  ASSERT_TRUE(vis);
  std::string vt = vis->pdf.substr(input.size());
  for (int n = 7; n <= 12; ++n) EXPECT_NE(vt.find(std::to_string(n) + " 0 obj\n"), std::string::npos) << n;
  EXPECT_NE(vt.find("/Size 13/"), std::string::npos);
  EXPECT_NE(vt.find("/AP<</N 10 0 R>>"), std::string::npos);
  EXPECT_NE(vt.find("12 0 obj\n<</XObject 11 0 R>>"), std::string::npos);
  EXPECT_NE(vt.find("11 0 obj\n<</Im0 9 0 R>>"), std::string::npos);
  // Rect of {0.1, 0.1, 0.3, 0.1} on 595 × 842.
  EXPECT_NE(vt.find("/Rect[59.5 673.6 238 757.8]"), std::string::npos) << vt.substr(0, 0);
}

// Without the drawing library or the font library (opened on first use) a visible signature cannot get its
// picture: the prepare fails with that reason instead of writing a blank or broken stamp, and an invisible one
// is unaffected. Each case runs in a fresh process, where the library was never opened.
TEST(PrepareWithoutDrawingLibrary, VisibleSignatureFailsInvisibleOneIsPrepared) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  namespace lazy = dravik_platform::lazy;
  const std::pair<lazy::Library, const char*> cases[] = {{lazy::Library::Cairo, "/nonexistent/libcairo.so.2"},
                                                         {lazy::Library::FreeType, "/nonexistent/libfreetype.so.6"}};
  for (const auto& [library, missing] : cases) {
    EXPECT_EXIT(
        {
          lazy::set_library_file(library, missing);
          const std::string input = dravik_test::one_page_pdf();
          auto visible = prepare(input, invisible_placement(), visible_appearance());
          const auto* failed = visible ? nullptr : visible.error().get_if<pades::PadesError::Appearance>();
          if (failed == nullptr || failed->text != appearance::kCanvasNotDrawable) std::exit(1);
          if (!prepare(input)) std::exit(2);
          if (lazy::available(library)) std::exit(3);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << missing;
  }
}

TEST(Prepare, NewAcroFormInsideTheCatalogAndRewrittenObjectsKeepTheirForm) {
  std::string input = dravik_test::one_page_pdf();
  auto p = prepare(input);
  ASSERT_TRUE(p);
  EXPECT_NE(p->pdf.find("1 0 obj\n<</Type /Catalog/Pages 2 0 R/AcroForm <</Fields [8 0 R]/SigFlags 3>>>>\nendobj\n"),
            std::string::npos);
  EXPECT_NE(p->pdf.find("/Contents 4 0 R/Annots [8 0 R]>>"), std::string::npos);

  // An indirect AcroForm: re-written under its own number, the catalog too; key order
  // and literal strings as in the file, the indirect /Fields array written inline.
  std::string form = dravik_test::acroform_pdf();
  auto f = prepare(form);
  ASSERT_TRUE(f) << f.error().display();
  std::string tail = f->pdf.substr(form.size());
  EXPECT_NE(tail.find("6 0 obj\n<</Fields [7 0 R 10 0 R]/DA (/Helv 0 Tf 0 g)/SigFlags 3>>\nendobj\n"), std::string::npos)
      << tail.substr(0, 400);
  EXPECT_NE(tail.find("1 0 obj\n<</Type /Catalog/Pages 2 0 R/AcroForm 6 0 R/Lang (tr-TR)>>\nendobj\n"), std::string::npos);
  EXPECT_NE(tail.find("/Annots [7 0 R 10 0 R]>>"), std::string::npos);
  EXPECT_EQ(f->baseline.acroform, (incremental::ObjectRef{6, 0}));
  EXPECT_EQ(f->baseline.input_fields, (std::vector<incremental::ObjectRef>{{7, 0}}));
}

TEST(Prepare, SigningTimeRoleAndTitle) {
  std::string input = dravik_test::one_page_pdf();
  pades::SigningTime west{2026, 1, 2, 3, 4, 5, -5, -30, 0};
  auto p = prepare(input, invisible_placement(), {}, west);
  ASSERT_TRUE(p);
  EXPECT_NE(p->pdf.find("/M(D:20260102030405-05'30')"), std::string::npos);
  pades::SigningTime utc{2026, 1, 2, 3, 4, 5, 0, 0, 0};
  EXPECT_NE(prepare(input, invisible_placement(), {}, utc)->pdf.find("/M(D:20260102030405+00'00')"), std::string::npos);

  auto placement = invisible_placement();
  placement.role = "Müdür";
  auto r = prepare(input, placement);
  ASSERT_TRUE(r);
  EXPECT_NE(r->pdf.find("/Reason<FEFF004D00FC006400FC0072>"), std::string::npos);
  placement.role = "   ";
  auto blank = prepare(input, placement);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->pdf.find("/Reason"), std::string::npos);
  placement.role = std::string("A\x01");
  auto bad = prepare(input, placement);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<pades::PadesError::InvalidRole>());
  EXPECT_EQ(bad.error().display(), "pades: role text contains an unsupported or invisible character");

  // Titles continue after the largest number in use.
  std::string with_fields = input + "% /T(Dravik_Signature_7) /T(Dravik_Signature_2)\n";
  auto t = prepare(with_fields);
  ASSERT_TRUE(t);
  EXPECT_NE(t->pdf.find("/T(Dravik_Signature_8)"), std::string::npos);
}

TEST(Prepare, PlacementRangeChecks) {
  std::string input = dravik_test::one_page_pdf();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    appearance::FractionRect rect;
    appearance::PageGeom geom;
    bool ok;
  };
  const appearance::PageGeom a4{0, 0, 0, 595, 842};
  const Case cases[] = {
      {{0.6, 0.1, 0.4, 0.1}, a4, true},
      {{0.6, 0.1, 0.400000002, 0.1}, a4, false},
      {{0.1, 0.1, 0.0, 0.1}, a4, true},
      {{-0.0, 0.1, 0.1, 0.1}, a4, true},
      {{-0.1, 0.1, 0.1, 0.1}, a4, false},
      {{nan, 0.1, 0.1, 0.1}, a4, false},
      {{0.1, 0.1, inf, 0.1}, a4, false},
      {{0.1, 0.1, 0.1, 1.5}, a4, false},
      {{0.1, 0.1, 0.1, 0.1}, {0, 0, 0, 0, 842}, false},
      {{0.1, 0.1, 0.1, 0.1}, {0, 0, 0, 595, 0}, false},
      {{0.1, 0.1, 0.1, 0.1}, {0, 1048576, 0, 1, 842}, false},
      {{0.1, 0.1, 0.1, 0.1}, {0, 0, nan, 595, 842}, false},
      {{0.1, 0.1, 0.1, 0.1}, {0, 0, -1048575, 595, 842}, true},
  };
  for (const auto& c : cases) {
    auto placement = invisible_placement();
    placement.rect = c.rect;
    placement.geom = c.geom;
    auto p = prepare(input, placement);
    EXPECT_EQ(p.has_value(), c.ok) << c.rect.x << " " << c.rect.w << " " << c.geom.wm;
    if (!c.ok && !p) {
      EXPECT_EQ(p.error(), pades::PadesError::pdf("signature placement out of range"));
    }
  }
}

TEST(Prepare, PageOutsideTheDocument) {
  auto p = prepare(dravik_test::one_page_pdf(), invisible_placement(3));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), pades::PadesError::pdf("page 4 not in document (1 pages)"));
}

// ---------------------------------------------------------------------------------------------
// The refusal table: each failure leaves the caller's bytes as they were and names the Part's error.

std::string qpdf_transform(const std::filesystem::path& dir, const std::string& input,
                           std::vector<std::string> args) {
  auto in = dravik_test::put_file(dir, "in.pdf", input);
  auto out = dir / "out.pdf";
  std::vector<std::string> argv{"qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(in.string());
  argv.push_back(out.string());
  auto r = dravik_test::run_with_deadline(argv);
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.out;
  return dravik_test::read_file(out);
}

std::string certified_no_changes_pdf() {
  return dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 5 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length 0 >>\nstream\n\nendstream",
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Reference [<< /Type /SigRef "
      "/TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >>] >>",
  });
}

// A document whose attachment qpdf lists, or whose annotation or action qpdf shows carrying a file, with the entry
// behind VT in an object the signature leaves as it is: refused before anything is written, as any attachment.
TEST(PrepareRefusals, AttachmentsBehindVtAreRefused) {
  int tried = 0;
  for (const auto& c : dravik_test::disputed_byte_docs(4)) {
    if (c.catalog_extra.find('\v') != std::string::npos) continue;  // the catalog is rewritten by the signature
    SCOPED_TRACE(c.name);
    ++tried;
    const std::string input = dravik_test::disputed_byte_pdf(c);
    auto p = prepare(input);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), pades::PadesError(pades::PadesError::SigningBlocked{pades::DocMdpRefusal::EmbeddedFiles}))
        << p.error().display();
  }
  EXPECT_GE(tried, 4);
}

TEST(PrepareRefusals, EachRefusalLeavesTheInputAndNamesItsError) {
  dravik_test::TempDir dir;
  std::string plain = dravik_test::one_page_pdf();
  auto attach = dravik_test::put_file(dir.path(), "note.txt", "ek dosya");
  struct Case {
    const char* name;
    std::string input;
    pades::PlacementInput placement;
    pades::PadesError expected;
  };
  Case cases[] = {
      {"encrypted with an open password", qpdf_transform(dir.path(), plain, {"--encrypt", "kullanici", "sahip", "256", "--"}),
       invisible_placement(), pades::PadesError(pades::PadesError::SigningBlocked{pades::DocMdpRefusal::Encrypted})},
      {"encrypted without an open password", qpdf_transform(dir.path(), plain, {"--encrypt", "", "sahip", "256", "--"}),
       invisible_placement(), pades::PadesError(pades::PadesError::SigningBlocked{pades::DocMdpRefusal::Encrypted})},
      {"with an attachment", qpdf_transform(dir.path(), plain, {"--add-attachment", attach.string(), "--"}),
       invisible_placement(), pades::PadesError(pades::PadesError::SigningBlocked{pades::DocMdpRefusal::EmbeddedFiles})},
      {"certified, no changes allowed", certified_no_changes_pdf(), invisible_placement(),
       pades::PadesError(pades::PadesError::SigningBlocked{pades::DocMdpRefusal::Certified})},
      {"placement out of range", plain, [] { auto p = invisible_placement(); p.rect.x = 0.9; return p; }(),
       pades::PadesError::pdf("signature placement out of range")},
      // The offset must start with a digit: one behind a letter is not read as the previous section's start,
      // and the reader, which rebuilds the table of such a file, may have read another document from it.
      {"startxref offset behind a letter",
       [&] {
         std::string s = plain;
         const auto at = s.rfind("startxref\n");
         s.replace(at, 10, "startxref\nx");
         return s;
       }(),
       invisible_placement(),
       pades::PadesError(pades::PadesError::SigningBlocked{pades::DocMdpRefusal::AmbiguousStructure})},
  };
  for (auto& c : cases) {
    const std::string before = c.input;
    auto p = pades::pades_prepare(c.input, c.placement, {}, rsa_signer().cert_der, {}, test_time(), false);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error(), c.expected) << c.name << ": " << p.error().display();
    EXPECT_EQ(c.input, before) << c.name;
  }
  // Garbage bytes: the reader's own error behind its name.
  std::string garbage = "this is not a PDF at all\x01\x02\x03";
  auto g = pades::pades_prepare(garbage, invisible_placement(), {}, rsa_signer().cert_der, {}, test_time(), false);
  ASSERT_FALSE(g);
  ASSERT_TRUE(g.error().is<pades::PadesError::Pdf>());
  EXPECT_TRUE(g.error().get_if<pades::PadesError::Pdf>()->text.starts_with("qpdf parse: ")) << g.error().display();
  // The certified refusal shows its Turkish text.
  EXPECT_EQ(pades::PadesError(pades::PadesError::SigningBlocked{pades::DocMdpRefusal::Certified}).display(),
            pades::docmdp_refusal_text(pades::DocMdpRefusal::Certified));
}

TEST(PrepareRefusals, CmsLargerThanTheReserveIsRefusedBeforeAnythingIsWritten) {
  auto p = prepare(dravik_test::one_page_pdf());
  ASSERT_TRUE(p);
  const std::string prepared = p->pdf;
  std::vector<std::uint8_t> exact(16384, 0xAB);
  auto ok = pades::cms_embed(prepared, p->contents_offset, p->contents_len, exact);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->substr(p->contents_offset, 5), "<abab");
  EXPECT_EQ((*ok)[p->contents_offset + p->contents_len - 1], '>');
  EXPECT_EQ((*ok)[p->contents_offset + p->contents_len - 2], 'b');  // no padding left

  std::vector<std::uint8_t> too_big(16385, 0xCD);
  auto bad = pades::cms_embed(prepared, p->contents_offset, p->contents_len, too_big);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), pades::PadesError(pades::PadesError::ContentSizeInsufficient{16385, 16384}));
  EXPECT_EQ(bad.error().display(), "pades: signature container too small (need 16385 bytes, have 16384)");

  // A short DER is left-aligned and padded with zeros; a window that is not there is refused.
  auto small = pades::cms_embed(prepared, p->contents_offset, p->contents_len, std::vector<std::uint8_t>{0x30, 0x0F});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->substr(p->contents_offset, 8), "<300f000");
  EXPECT_FALSE(pades::cms_embed(prepared, prepared.size() - 4, p->contents_len, std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(pades::cms_embed(prepared, p->contents_offset + 1, p->contents_len, std::vector<std::uint8_t>{1}));
}

TEST(PrepareSignerRef, PreparesFromAReferenceAndChecksItsParts) {
  const auto& signer = rsa_signer();
  auto ess = cms::ess_cert_ids_for_signer(signer.cert_der);
  ASSERT_TRUE(ess);
  pades::SignerReference ref;
  ref.issuer_der = (*ess)[0].issuer_serial->directory_names[0];
  ref.serial = (*ess)[0].issuer_serial->serial_number;
  std::copy((*ess)[0].cert_hash.begin(), (*ess)[0].cert_hash.end(), ref.cert_sha256.begin());
  ref.key_kind = pades::KeyKind::Rsa;
  std::string input = dravik_test::one_page_pdf();
  auto p = pades::pades_prepare_for_signer_ref(input, invisible_placement(), {}, ref, test_time(), false);
  ASSERT_TRUE(p) << p.error().display();
  // The same certificate gives the same signed attributes as the certificate path.
  auto q = prepare(input);
  ASSERT_TRUE(q);
  EXPECT_EQ(p->signed_attrs, q->signed_attrs);
  EXPECT_EQ(p->ess_cert_id, *cms::ess_cert_id_v2_der(*ess));

  auto bad = ref;
  bad.serial = std::vector<std::uint8_t>(21, 0x01);
  EXPECT_EQ(pades::pades_prepare_for_signer_ref(input, invisible_placement(), {}, bad, test_time(), false).error(),
            pades::PadesError::cms("signer ref serial: bad length"));
  bad = ref;
  bad.issuer_der.push_back(0x00);
  auto e = pades::pades_prepare_for_signer_ref(input, invisible_placement(), {}, bad, test_time(), false);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().get_if<pades::PadesError::Cms>()->text.starts_with("signer ref issuer parse: "));
}

}  // namespace
