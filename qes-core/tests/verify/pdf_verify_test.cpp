// Signed PDFs verified offline through the one entry, with pdfsig as the oracle on the signature value: files
// signed by `openssl cms -sign -cades`, changed after signing, padded, extended by later revisions.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cms/signed_data.h"
#include "cms/signer_attrs_read.h"
#include "support/pades_fixtures.h"
#include "verify/dispatch.h"
#include "verify/pdf_signatures.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

struct Signed {
  t::TempDir dir;
  t::SignedPdf pdf{dir.path()};
  Bytes root;
  Signed() {
    if (pdf.ok()) {
      root = t::to_bytes(pdf.root_der());
    }
  }
};

v::VerifyReport verify(const std::string& file, const std::vector<Bytes>& roots) {
  // The builder's certificates start when they are made: the validation time is taken after that.
  return v::verify_file_dispatch(t::to_bytes(file), std::nullopt, roots, static_cast<std::int64_t>(std::time(nullptr)));
}

std::string pdfsig(const std::filesystem::path& dir, const std::string& file) {
  const auto path = t::put_file(dir, "check.pdf", file);
  return t::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", path.string()}).out;
}

TEST(PdfVerify, OpensslCadesSignatureIsValidBB) {
  Signed s;
  ASSERT_TRUE(s.pdf.ok());
  ASSERT_TRUE(s.pdf.sign());
  const auto r = verify(s.pdf.bytes(), {s.root});
  ASSERT_EQ(r.signatures.size(), 1u);
  const auto& sig = r.signatures[0];
  EXPECT_EQ(sig.verdict, v::VerdictTr::Gecerli) << sig.note.value_or("");
  EXPECT_EQ(sig.indication, v::Indication::TotalPassed);
  EXPECT_EQ(sig.sub_indication, v::SubIndication::None);
  EXPECT_EQ(sig.level, v::SignatureLevel::BB);
  EXPECT_EQ(sig.signature_class, v::SignatureClass::Ses);
  EXPECT_EQ(sig.assurance, v::Assurance::UserAnchorRevocationUnchecked);
  EXPECT_EQ(sig.post_sign_revision, v::PostSignRevision::None);
  EXPECT_FALSE(sig.parent_index);
  EXPECT_EQ(sig.signer_cn, "Imzaci");
  ASSERT_TRUE(sig.anchor);
  EXPECT_EQ(sig.anchor->source, dravik_qes_core::trust::AnchorSource::UserAdded);
  EXPECT_EQ(r.overall, v::VerdictTr::Gecerli);
  EXPECT_NE(pdfsig(s.dir.path(), s.pdf.bytes()).find("Signature is Valid"), std::string::npos);

  // Forty days on, the thirty-day certificates have expired and nothing proves the signing time.
  const auto expired = v::verify_file_dispatch(t::to_bytes(s.pdf.bytes()), std::nullopt, {s.root},
                                               static_cast<std::int64_t>(std::time(nullptr)) + 40 * 86400);
  ASSERT_EQ(expired.signatures.size(), 1u);
  EXPECT_EQ(expired.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(expired.signatures[0].sub_indication, v::SubIndication::OutOfBoundsNoPoe);

  // Without the root the chain ends in an unknown root.
  const auto untrusted = verify(s.pdf.bytes(), {});
  ASSERT_EQ(untrusted.signatures.size(), 1u);
  EXPECT_EQ(untrusted.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(untrusted.signatures[0].sub_indication, v::SubIndication::NoCertificateChainFound);
  EXPECT_FALSE(untrusted.signatures[0].anchor);
}

TEST(PdfVerify, ChangesAfterSigning) {
  Signed s;
  ASSERT_TRUE(s.pdf.ok());
  ASSERT_TRUE(s.pdf.sign());
  const std::string signed_file = s.pdf.bytes();
  const auto scan = v::pdf_collect_signatures(signed_file);
  ASSERT_EQ(scan.entries.size(), 1u);
  const auto& br = scan.entries[0].byte_range;
  const std::size_t value_open = br[1];  // '<'
  const std::size_t der_len = s.pdf.last_cms().size();
  const std::size_t hex_end = value_open + 1 + 2 * der_len;

  struct Case {
    const char* name;
    std::string file;
    v::VerdictTr verdict;
    v::SubIndication sub;
    std::optional<std::string> note;
    const char* pdfsig_says;  // nullptr: not asked
  };
  auto flipped = [&](std::size_t at) {
    std::string f = signed_file;
    f[at] = f[at] == 'M' ? 'N' : 'M';
    return f;
  };
  auto hex_changed = [&](std::size_t at, char to) {
    std::string f = signed_file;
    f[at] = f[at] == to ? (to == '0' ? '1' : '0') : to;
    return f;
  };
  // The text "Merhaba" lies in the first range; the catalog's trailer in the second.
  const std::size_t in_first = signed_file.find("Merhaba");
  const std::size_t in_second = signed_file.find("%%EOF", br[2]);
  ASSERT_LT(in_first, br[1]);
  ASSERT_GT(in_second, br[2]);
  const std::string hash_text = "Belge imzadan sonra değiştirilmiş (özet uyuşmuyor)";
  std::vector<Case> cases = {
      {"byte in the first range", flipped(in_first), v::VerdictTr::Gecersiz, v::SubIndication::HashFailure, hash_text,
       "Digest Mismatch"},
      {"byte in the second range", flipped(in_second + 2), v::VerdictTr::Gecersiz, v::SubIndication::HashFailure,
       hash_text, "Digest Mismatch"},
      {"hex digit of the signature value", hex_changed(hex_end - 6, 'a'), v::VerdictTr::Gecersiz,
       v::SubIndication::SigCryptoFailure, "Zozo kriptografik olarak doğrulanamadı", nullptr},
      {"zero padding after the CMS", hex_changed(hex_end + 10, '7'), v::VerdictTr::Gecerli, v::SubIndication::None,
       std::nullopt, "Signature is Valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = verify(c.file, {s.root});
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_EQ(r.signatures[0].verdict, c.verdict) << r.signatures[0].note.value_or("");
    EXPECT_EQ(r.signatures[0].sub_indication, c.sub);
    if (c.note) {
      EXPECT_EQ(r.signatures[0].note, c.note);
    }
    if (c.verdict != v::VerdictTr::Gecerli) {
      EXPECT_EQ(r.signatures[0].signature_class, v::SignatureClass::Undetermined);
      EXPECT_TRUE(r.signatures[0].warnings.empty());
      EXPECT_TRUE(r.signatures[0].integrity_evaluated);
    }
    if (c.pdfsig_says) {
      EXPECT_NE(pdfsig(s.dir.path(), c.file).find(c.pdfsig_says), std::string::npos);
    }
  }
  // Hex digits of the signed attributes and of the signer's certificate: never valid.
  const std::string cms = s.pdf.last_cms();
  const std::string cert = t::read_file(s.pdf.path("s.der"));
  auto sd = dravik_qes_core::cms::cms_parse_signed_data(t::to_bytes(cms));
  ASSERT_TRUE(sd);
  const auto attrs = dravik_qes_core::cms::signed_attrs_der(sd->signer_infos[0]);
  ASSERT_TRUE(attrs);
  // The stored attributes carry the tag [0] in place of the SET tag; the rest is the same.
  std::string stored_attrs = t::to_string(*attrs);
  stored_attrs[0] = '\xA0';
  for (const std::string& part : {cert, stored_attrs}) {
    const std::size_t off = cms.find(part);
    ASSERT_NE(off, std::string::npos);
    for (std::size_t at = value_open + 1 + 2 * off; at < value_open + 1 + 2 * (off + part.size()); at += 13) {
      const auto r = verify(hex_changed(at, at % 2 ? 'f' : '3'), {s.root});
      for (const auto& sig : r.signatures) EXPECT_NE(sig.verdict, v::VerdictTr::Gecerli) << at - value_open - 1;
    }
  }
  // A byte that is not a hex digit: the structure cannot be read.
  std::string non_hex = signed_file;
  non_hex[value_open + 5] = 'x';
  const auto broken = verify(non_hex, {s.root});
  EXPECT_TRUE(broken.unverifiable);
  EXPECT_TRUE(broken.signatures.empty());
  ASSERT_TRUE(broken.note);
  EXPECT_EQ(*broken.note, v::signature_scan_error_note(v::SignatureScanError::ContentsUnreadable));
}

TEST(PdfVerify, LaterRevisions) {
  Signed s;
  ASSERT_TRUE(s.pdf.ok());
  ASSERT_TRUE(s.pdf.sign());
  // Content added by an incremental update: the verdict stays, the change is reported.
  t::SignedPdf changed = s.pdf;
  changed.append_revision({{4, t::stream_object("", "BT /F1 24 Tf 72 600 Td (Eklendi) Tj ET")}});
  auto r = verify(changed.bytes(), {s.root});
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli);
  EXPECT_EQ(r.signatures[0].post_sign_revision, v::PostSignRevision::UnmanagedChange);
  EXPECT_TRUE(r.signatures[0].modified_after_signing);

  // A second signature in a later revision: a serial revision of the first.
  ASSERT_TRUE(s.pdf.sign());
  r = verify(s.pdf.bytes(), {s.root});
  ASSERT_EQ(r.signatures.size(), 2u);
  EXPECT_FALSE(r.signatures[0].parent_index);
  EXPECT_EQ(r.signatures[0].relation, v::SignatureRelation::Parallel);
  EXPECT_EQ(r.signatures[1].parent_index, 0u);
  EXPECT_EQ(r.signatures[1].relation, v::SignatureRelation::SerialRevision);
  for (const auto& sig : r.signatures) EXPECT_EQ(sig.verdict, v::VerdictTr::Gecerli) << sig.note.value_or("");
  EXPECT_FALSE(r.signatures[0].modified_after_signing);
}

// A signature whose structure cannot be read was never checked against the document: it must not read as intact.
TEST(PdfVerify, UnreadableSignatureStructureIsNotAnIntegrityResult) {
  struct Case {
    const char* name;
    std::function<std::string(const std::filesystem::path&, const std::string&)> value;
  };
  const Case cases[] = {
      {"not a SignedData", [](const std::filesystem::path&, const std::string&) { return std::string("\x30\x03\x02\x01\x01", 5); }},
      // ContentInfo of type signedData around an empty SignedData.
      {"empty SignedData",
       [](const std::filesystem::path&, const std::string&) {
         return std::string("\x30\x0F\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02\xA0\x02\x30\x00", 17);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Signed s;
    ASSERT_TRUE(s.pdf.ok());
    s.pdf.value_hook = c.value;
    ASSERT_TRUE(s.pdf.sign());
    const auto r = verify(s.pdf.bytes(), {s.root});
    ASSERT_EQ(r.signatures.size(), 1u) << r.note.value_or("");
    const auto& sig = r.signatures[0];
    EXPECT_EQ(sig.verdict, v::VerdictTr::Gecersiz);
    EXPECT_EQ(sig.sub_indication, v::SubIndication::FormatFailure);
    EXPECT_EQ(sig.note, "Zozo yapısı okunamadı");
    EXPECT_FALSE(sig.integrity_evaluated);
    EXPECT_EQ(sig.signature_class, v::SignatureClass::Undetermined);
    EXPECT_TRUE(sig.warnings.empty());
  }
}

TEST(PdfVerify, UnknownAndShortInputs) {
  // An empty file is said to be empty, not of an unknown kind.
  const auto empty = verify(std::string(), {});
  EXPECT_TRUE(empty.signatures.empty());
  EXPECT_EQ(empty.note, std::string(v::kEmptyFileNote));
  EXPECT_FALSE(empty.unverifiable);
  for (const std::string& input : {std::string("%PD"), std::string("abc"), std::string("merhaba dunya")}) {
    const auto r = verify(input, {});
    EXPECT_TRUE(r.signatures.empty());
    EXPECT_EQ(r.note, std::string(v::kUnknownFormatNote));
    // Not known to be unsigned: it could not be verified.
    EXPECT_TRUE(r.unverifiable);
  }
  const auto xml = verify("<?xml version=\"1.0\"?><a/>", {});
  EXPECT_EQ(xml.note, "Bu XML belgesinde XAdES/XMLDSig imzası bulunamadı.");
  // A PDF without signatures: no signatures, no note.
  const auto plain = verify(t::one_page_pdf(), {});
  EXPECT_TRUE(plain.signatures.empty());
  EXPECT_EQ(plain.signature_count, 0u);
  EXPECT_FALSE(plain.note);
}

}  // namespace
