// Crafted attack files over a signed PDF, made by this test from the signed bytes: universal signature
// forgery, incremental saving, signature wrapping, shadow attacks (hide, replace, hide-and-replace) and
// certification attacks (evil annotation, sneaky signature). None may come out with every signature valid
// and unmodified.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/pades_fixtures.h"
#include "verify/dispatch.h"
#include "verify/pdf_signatures.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

// Runs attack variants of one signed PDF through the verifier and requires that none passes as
// fully valid. This predicate defines a successful attack: at least one signature, all of them
// valid and none marked as modified, so a report without signatures does not count as fooled.
// Variants that edit the signed file in place must lose the valid verdict, while those that append
// a revision keep it but must be reported as changed. A second signer and a certified document are
// then tried separately.
bool fooled(const v::VerifyReport& r) {
  if (r.signatures.empty()) return false;
  for (const auto& s : r.signatures) {
    if (s.verdict != v::VerdictTr::Gecerli || s.modified_after_signing) return false;
  }
  return true;
}

// Takes the file by value, so the signed original stays intact for the next case. Callers pad the
// new text to the old length, which keeps all later offsets in place.
std::string replaced(std::string file, std::size_t at, std::size_t len, const std::string& with) {
  return file.replace(at, len, with);
}

TEST(PdfAttacks, NoCraftedFileIsFullyValid) {
  t::TempDir dir;
  t::SignedPdf pdf(dir.path());
  ASSERT_TRUE(pdf.ok());
  ASSERT_TRUE(pdf.sign());
  const Bytes root = t::to_bytes(pdf.root_der());
  const std::string signed_file = pdf.bytes();
  const auto scan = v::pdf_collect_signatures(signed_file);
  ASSERT_EQ(scan.entries.size(), 1u);
  // Offset and length of the first range, then of the second; the gap between them is the
  // signature value.
  const auto& br = scan.entries[0].byte_range;
  const std::size_t range_at = signed_file.find("/ByteRange [0 ");
  // One past the closing bracket. The key and its space take 11 characters, so range_at + 11 is
  // the opening bracket of the array.
  const std::size_t range_end = signed_file.find(']', range_at) + 1;
  const std::size_t contents_open = br[1];
  // With a range of [0 1000 9002 500] the gap runs from 1000 to 9001: contents_open is the "<" at
  // 1000 and contents_close the ">" at 9001.
  const std::size_t contents_close = br[2] - 1;
  auto verify = [&](const std::string& f) {
    return v::verify_file_dispatch(t::to_bytes(f), std::nullopt, {root}, static_cast<std::int64_t>(std::time(nullptr)));
  };
  ASSERT_TRUE(fooled(verify(signed_file)));  // the untouched file is valid: the cases below show what breaks it

  // Works on a copy, so each revision is appended to the same once-signed file and not on top of
  // an earlier case.
  auto revision = [&](const std::map<int, std::string>& objects) {
    t::SignedPdf copy = pdf;
    copy.append_revision(objects);
    return copy.bytes();
  };
  // Left open after the annotation bracket; users append their references and then close the array
  // and the dictionary.
  const std::string page_with = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [";
  struct Case {
    const char* name;
    std::string file;
    bool later_revision = false;  // the signature keeps its verdict and reports the change
  };
  std::string zeros = signed_file;
  // Fills between the angle brackets only, so the value remains a well-formed hex string of the
  // same length.
  std::fill(zeros.begin() + static_cast<long>(contents_open) + 1, zeros.begin() + static_cast<long>(contents_close), '0');
  std::string shifted_range = signed_file;
  {
    // Signature wrapping: the second range moved behind injected bytes, the gap still one hex string.
    const std::string injected = "\n9 0 obj\n(gizli)\nendobj\n";
    // The 24 injected bytes go right behind the signature value. The original tail moves by 24 and
    // keeps its length, so the forged array raises the third number by 24 and repeats the fourth.
    shifted_range.insert(br[2], injected);
    std::string range = "[0 " + std::to_string(br[1]) + " " + std::to_string(br[2] + injected.size()) + " " +
                        std::to_string(br[3]) + "]";
    // Padding with spaces to the width of the old array keeps the bytes after it from moving. This
    // replacement relies on the array standing before the insertion point, as range_at was found
    // earlier.
    range.resize(range_end - range_at - 11, ' ');
    shifted_range.replace(range_at + 11, range.size(), range);
  }
  // In the revisions object 2 is the page tree, 3 the page and 4 its content. The hide case points
  // the page at a new stream that paints a white rectangle over the full 595 by 842 page.
  const std::vector<Case> cases = {
      // Universal signature forgery.
      {"USF: no byte range", replaced(signed_file, range_at, range_end - range_at, std::string(range_end - range_at, ' '))},
      {"USF: empty byte range", replaced(signed_file, range_at + 11, range_end - range_at - 11,
                                         "[]" + std::string(range_end - range_at - 13, ' '))},
      {"USF: byte range of nothing", replaced(signed_file, range_at + 11, range_end - range_at - 11,
                                              "[0 0 0 0]" + std::string(range_end - range_at - 20, ' '))},
      {"USF: zero signature value", zeros},
      {"USF: contents null", replaced(signed_file, contents_open, contents_close - contents_open + 1,
                                      "null" + std::string(contents_close - contents_open - 3, ' '))},
      // Incremental saving, with and without its own cross-reference section.
      {"ISA: new content", revision({{4, t::stream_object("", "BT /F1 24 Tf 72 720 Td (Sahte) Tj ET")}}), true},
      {"ISA: objects without xref", signed_file + "4 0 obj\n" + t::stream_object("", "BT (Sahte) Tj ET") + "\nendobj\n", true},
      // Signature wrapping.
      {"SWA: moved second range", shifted_range},
      // Shadow attacks: a later revision hides, replaces, or both.
      {"shadow hide", revision({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 20 0 R >>"},
                                {20, t::stream_object("", "1 1 1 rg 0 0 595 842 re f")}}), true},
      {"shadow replace", revision({{4, t::stream_object("", "BT /F1 24 Tf 72 720 Td (Baska) Tj ET")}}), true},
      {"shadow hide and replace",
       revision({{2, "<< /Type /Pages /Kids [21 0 R] /Count 1 >>"},
                 {21, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 22 0 R >>"},
                 {22, t::stream_object("", "BT (Yeni sayfa) Tj ET")}}), true},
      // Certification attacks on allowed changes.
      {"evil annotation", revision({{3, page_with + "23 0 R] >>"},
                                    {23, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 595 842] /Contents (Sahte) >>"}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = verify(c.file);
    EXPECT_FALSE(fooled(r)) << (r.note ? *r.note : std::string());
    // Appended bytes lie outside the signed ranges, so the signature itself still holds; the
    // change has to show in the revision status and the modified flag.
    if (c.later_revision) {
      ASSERT_EQ(r.signatures.size(), 1u);
      EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli);
      EXPECT_EQ(r.signatures[0].post_sign_revision, v::PostSignRevision::UnmanagedChange);
      EXPECT_TRUE(r.signatures[0].modified_after_signing);
    } else {
      // Also passes when no signature is found at all, which is an acceptable outcome for a
      // destroyed signature dictionary.
      for (const auto& sig : r.signatures) EXPECT_NE(sig.verdict, v::VerdictTr::Gecerli);
    }
    if (r.unverifiable) {
      ASSERT_TRUE(r.note);
      EXPECT_TRUE(r.note->starts_with("Zozo yapısı bozuk, belge doğrulanamadı: ")) << *r.note;
    }
  }

  // Sneaky signature: a second signature by a key outside the anchors, added in a later revision.
  t::SignedPdf sneaky = pdf;
  // Replaces the hook on the copy, so the next sign() adds a signature by a fresh self-signed key.
  // The CMS is well formed and carries -cades, which leaves the missing chain to the anchors as
  // the expected reason.
  sneaky.value_hook = [&](const std::filesystem::path& covered, const std::string&) {
    t::run_with_deadline({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", (dir / "evil.key").string(), "-out", (dir / "evil.pem").string(), "-subj",
                          "/CN=Sinsi", "-days", "5"});
    t::run_with_deadline({"openssl", "cms", "-sign", "-binary", "-cades", "-in", covered.string(), "-signer",
                          (dir / "evil.pem").string(), "-inkey", (dir / "evil.key").string(), "-outform", "DER",
                          "-out", (dir / "evil.der").string()});
    return t::read_file(dir / "evil.der");
  };
  ASSERT_TRUE(sneaky.sign());
  const auto r = verify(sneaky.bytes());
  ASSERT_EQ(r.signatures.size(), 2u);
  EXPECT_FALSE(fooled(r));
  EXPECT_EQ(r.overall, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(r.signatures[1].sub_indication, v::SubIndication::NoCertificateChainFound);

  // Evil annotation on a certification that allows annotations: a FreeText over the signed text, added without a
  // signature after it, is a change the certifier's signature reports.
  std::filesystem::create_directories(dir / "annotating");
  // A separate directory keeps this PDF's keys and certificates apart from those of the first one.
  t::SignedPdf certified(dir / "annotating");
  ASSERT_TRUE(certified.ok());
  // Permission level 3 in DocMDP allows annotations, form filling and signing. The /Perms entry
  // must name the signature object before it exists, so next_object() is read while the arguments
  // are built, ahead of the signing.
  ASSERT_TRUE(certified.sign(false,
                             " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
                             "/TransformParams /P 3 /V /1.2 >> >>]",
                             " /Perms << /DocMDP " + std::to_string(certified.next_object()) + " 0 R >>"));
  // The page keeps the signature's widget, object 6, and gains annotation 23. Its appearance
  // stream 24 first paints the page white and then writes its own text, so the signed content
  // would be hidden from view.
  certified.append_revision(
      {{3, page_with + "6 0 R 23 0 R] >>"},
       {23, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 595 842] /Contents (Sahte) /DA (/Helv 24 Tf 0 g) "
            "/AP << /N 24 0 R >> >>"},
       {24, t::stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 595 842]",
                             "1 1 1 rg 0 0 595 842 re f BT /Helv 24 Tf 72 720 Td (Sahte) Tj ET")}});
  // The verify lambda is bound to the first PDF's root, so this one is verified against its own.
  const auto evil = v::verify_file_dispatch(t::to_bytes(certified.bytes()), std::nullopt,
                                            {t::to_bytes(certified.root_der())}, static_cast<std::int64_t>(std::time(nullptr)));
  ASSERT_EQ(evil.signatures.size(), 1u);
  EXPECT_FALSE(fooled(evil));
  EXPECT_EQ(evil.signatures[0].verdict, v::VerdictTr::Gecerli);
  EXPECT_EQ(evil.signatures[0].post_sign_revision, v::PostSignRevision::UnmanagedChange);
  EXPECT_TRUE(evil.signatures[0].modified_after_signing);
}

}  // namespace
