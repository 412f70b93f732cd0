// Whole e-Yazışma packages made by the fixture, judged by verify_eyp_bytes and the dispatch: the valid
// package, a changed byte, and the variants with their warnings and remarks.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "eyp_fixture.h"
#include "verify/dispatch.h"
#include "verify/eyp/verdict.h"
#include "verify/eyp/view_json.h"

namespace {

namespace e = dravik_qes_core::verify::eyp;
namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace te = dravik_test::eyp;
using Bytes = std::vector<std::uint8_t>;

// Real clock rather than a fixed time, so the certificates the fixture makes have to be valid at
// the moment the test runs.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Flattens warnings to CODE or CODE=detail in the order the package holds them, so comparing the
// vectors checks order and repeats too. A ZozoDosyasiEksik warning with detail "muhur" becomes
// "ZOZO_DOSYASI_EKSIK=muhur"; one without detail is the bare code.
std::vector<std::string> codes(const e::EypPackage& p) {
  std::vector<std::string> out;
  for (const auto& w : p.uyarilar) {
    out.push_back(std::string(e::eyp_warning_code(w.kind)) + (w.detay ? "=" + *w.detay : ""));
  }
  return out;
}

// The archive is kept beside its summary so that a test can hand the very same bytes to the
// dispatch and compare both answers.
struct Judged {
  std::string zip;
  std::expected<e::PackageSummary, e::EypError> summary;
};

// Packs the package in the fixture's directory and verifies it with the fixture's root as the one
// trust anchor. That anchor counts as added by the user, which is why even a passing package gets
// UserAnchorRevocationUnchecked.
Judged judge(te::Fixture& f, const te::Package& p) {
  // Starts as an error because a default std::expected would hold an empty summary and look like
  // success; the verifier's answer replaces it below.
  Judged j{p.zip(f.dir.path()), std::unexpected(e::EypError{})};
  // EXPECT and not ASSERT: the fatal macros return void, which a function returning Judged cannot
  // do. An empty archive is recorded as a failure and still goes to the verifier.
  EXPECT_FALSE(j.zip.empty());
  j.summary = e::verify_eyp_bytes(j.zip, {f.pki.root_der}, now());
  return j;
}

TEST(EypVerdict, ValidVersionTwoPackage) {
  te::Fixture f;
  te::Package p = f.build();
  // Both signature files are what openssl itself accepts over their manifests.
  EXPECT_TRUE(f.openssl_accepts(*p.find("Imzalar/imza.imz"), *p.find("PaketOzeti/PaketOzeti.xml")));
  // The seal signs the second manifest, not the one the document signature covers, so each
  // signature file has to be checked against its own content.
  EXPECT_TRUE(f.openssl_accepts(*p.find("Muhur/muhur.imz"), *p.find("NihaiOzet/NihaiOzet.xml")));

  const Judged j = judge(f, p);
  ASSERT_TRUE(j.summary) << j.summary.error().message;
  const e::PackageSummary& s = *j.summary;
  EXPECT_EQ(codes(s.package), std::vector<std::string>{});
  EXPECT_EQ(s.verdict, v::SimpleVerdict::Valid);
  // Valid does not mean full assurance: the root is user-supplied and revocation was not checked,
  // and the note has to say both.
  EXPECT_EQ(s.assurance, v::Assurance::UserAnchorRevocationUnchecked);
  // The whole note is compared here, so a change to any sentence, count or their order fails this
  // test. The variants compare just the part after the fixed sentences.
  EXPECT_EQ(s.note,
            "EYP paketi (TS 13298): belge imzası 1, kurum mührü 1, paraf 0; bileşen özetleri eşleşiyor. Bileşik sonuç: "
            "Kısmen doğrulandı (iptal durumu denetlenmedi; güven sonradan eklenen kökten). Paraf bileşik sonuca "
            "girmez. Güven, bu bilgisayara sonradan eklenen bir kökten gelir. Bu araç e-Yazışma paketinin imza "
            "profili (P3/P4) kurallarına uygunluğunu denetlemez.");
  EXPECT_FALSE(s.ess_missing || s.countersignature_unverified || s.embedded_content_mismatch);
  // A report exists just for a signature group that is in the package; the default build has a
  // document signature and a seal but no paraf.
  ASSERT_TRUE(s.zozo && s.muhur);
  EXPECT_FALSE(s.paraf);

  // The model as read: metadata, signer, parts and manifests.
  const e::EypPackage& m = s.package;
  EXPECT_EQ(m.surum, "2");
  EXPECT_EQ(m.belge_id, "B-42");
  EXPECT_EQ(m.belge_no, "E-2");  // the signer information's number wins
  EXPECT_EQ(m.tarih, "2026-12-01");
  ASSERT_EQ(m.imzalar.size(), 1u);
  EXPECT_EQ(m.imzalar[0].ad_soyad, "Ali Veli");
  // The identity number is masked when read: three leading and two trailing digits stay and six
  // stars stand between, 11 characters in all.
  EXPECT_EQ(m.imzalar[0].tckn, "123******01");
  ASSERT_EQ(m.ust_yazi.size(), 1u);
  EXPECT_EQ(m.ust_yazi[0].mime, "application/pdf");
  ASSERT_EQ(m.ekler.size(), 1u);
  EXPECT_EQ(m.ekler[0].path, "Ekler/ek1.pdf");
  EXPECT_FALSE(m.ekler[0].kapsam_disi);
  // The list has an entry for the missing manifest as well, marked by mevcut, so the size is 3
  // although this package carries two.
  ASSERT_EQ(m.ozet.size(), 3u);
  EXPECT_TRUE(m.ozet[0].mevcut && m.ozet[1].mevcut);
  EXPECT_FALSE(m.ozet[2].mevcut);
  ASSERT_EQ(m.zozo_dosyalari.size(), 2u);
  EXPECT_EQ(m.zozo_dosyalari[0].icerik_path, "PaketOzeti/PaketOzeti.xml");
  EXPECT_EQ(m.zozo_dosyalari[1].imz_path, "Muhur/muhur.imz");

  // The dispatch gives the same verdict through its one report.
  const Bytes bytes(j.zip.begin(), j.zip.end());
  const v::VerifyReport r = v::verify_file_dispatch(bytes, std::nullopt, {f.pki.root_der}, now());
  // One document signature plus one seal: the dispatch puts the signatures of both groups into one
  // list.
  EXPECT_EQ(r.signature_count, 2u);
  EXPECT_EQ(r.overall, v::VerdictTr::Gecerli) << r.note.value_or("");
  for (const auto& sig : r.signatures) EXPECT_EQ(sig.verdict, v::VerdictTr::Gecerli) << sig.note.value_or("");

  // The view of a real package prints and reads back.
  const e::EypView view = e::eyp_view_of(s);
  // Two layers to check before use: the outer result says whether the text was accepted, the inner
  // optional whether it held a view or null.
  const auto back = e::read_eyp_view_json(e::eyp_view_json(&view));
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->json["package"]["zozoDosyalari"][1]["tur"], "muhur");
  EXPECT_EQ((*back)->json["assurance"], "USER_ANCHOR_REVOCATION_UNCHECKED");
}

// Returns what follows the last fixed sentence, so a table row lists just its own remarks. Without
// that sentence the whole note comes back, and the comparison then fails with the full text in
// view. Both find and size count bytes, so the Turkish letters, two bytes each in UTF-8, do not
// shift the cut.
std::string remarks_after_status(const std::string& note) {
  const std::size_t at = note.find("Paraf bileşik sonuca girmez.");
  return at == std::string::npos ? note : note.substr(at + std::string("Paraf bileşik sonuca girmez.").size());
}

// Begins with a space because the cut falls right after a full stop. This sentence closes the note
// except for version 1 packages.
constexpr const char* kP3P4 = " Bu araç e-Yazışma paketinin imza profili (P3/P4) kurallarına uygunluğunu denetlemez.";

// Each row changes the default build and states the exact verdict, warnings and remarks. A remark
// that appears without being listed fails the row just as a missing one does.
TEST(EypVerdict, Variants) {
  te::Fixture f;
  using Ess = t::udf::Ess;
  struct Case {
    const char* name;
    te::Options options;
    v::SimpleVerdict verdict;
    std::vector<std::string> warnings;
    std::string remarks;  // the note after its fixed sentences
    // The default lets a row leave this out; the weak bindings row alone sets it.
    bool ess_missing = false;
  };
  te::Options no_seal;
  no_seal.seal = false;
  te::Options v1;
  v1.version1 = true;
  te::Options bad_paraf;
  bad_paraf.paraf = true;
  bad_paraf.paraf_broken = true;
  te::Options sha1_paraf;
  sha1_paraf.paraf = true;
  sha1_paraf.paraf_variant = t::udf::CmsVariant{Ess::V1Only, false, std::nullopt};
  // Two different weaknesses at once: the document signature is bound by the old attribute alone,
  // the seal by none. The row expects the remark for the missing binding and not the SHA-1 one as
  // well.
  te::Options weak_binding;
  weak_binding.zozo_variant = t::udf::CmsVariant{Ess::V1Only, false, std::nullopt};
  weak_binding.muhur_variant = t::udf::CmsVariant{Ess::None, false, std::nullopt};
  te::Options two_uncovered;
  // Two attachments left out of every manifest: one remark, two warnings.
  two_uncovered.content = [](te::Package& p) {
    p.put("Ustveri/Ustveri.xml", te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                                                  te::Fixture::ek_xml("ek2", "ek2.pdf")));
  };
  // Adds the parts and their relations. Of the two, ek2 is declared in the metadata written above
  // and ek3 is not, yet both must be reported as outside the signed scope.
  two_uncovered.finish = [](te::Package& p) {
    p.put("Ekler/ek2.pdf", "ikinci");
    p.put("Ekler/ek3.pdf", "ucuncu");
    p.rel("Ek", "Ekler/ek2.pdf", "IdEk_ek2");
    p.rel("Ek", "Ekler/ek3.pdf", "IdEk_ek3");
  };
  // The sentence about the user-added root belongs to a passing result, so of these rows just the
  // Valid one expects it.
  const std::string user_anchor = " Güven, bu bilgisayara sonradan eklenen bir kökten gelir.";
  // An invalid paraf gives Indeterminate, while a merely weakly bound one leaves the package
  // Valid. In the last row KAPSANMAYAN_ENTRY names both parts in one detail and comes twice,
  // EK_KAPSAM_DISI comes once per part, and the note still has a single sentence.
  const Case cases[] = {
      {"no seal", no_seal, v::SimpleVerdict::Indeterminate, {"ZOZO_DOSYASI_EKSIK=muhur"}, ""},
      {"version 1", v1, v::SimpleVerdict::Indeterminate, {"SURUM_1"},
       " Bu paket eski sürüm (1.x) biçimindedir; içerik ile imza arasındaki bağ tam doğrulanamaz."},
      {"invalid paraf", bad_paraf, v::SimpleVerdict::Indeterminate, {}, " Paraf imzası geçersiz."},
      {"paraf bound by SHA-1", sha1_paraf, v::SimpleVerdict::Valid, {}, user_anchor},
      {"weak bindings", weak_binding, v::SimpleVerdict::Indeterminate, {},
       " İmzacı sertifikası imzaya bağlanmamış (ESS signing-certificate yok).", true},
      {"uncovered attachments", two_uncovered, v::SimpleVerdict::Indeterminate,
       {"KAPSANMAYAN_ENTRY=Ekler/ek2.pdf, Ekler/ek3.pdf", "KAPSANMAYAN_ENTRY=Ekler/ek2.pdf, Ekler/ek3.pdf",
        "EK_KAPSAM_DISI=Ekler/ek2.pdf", "EK_KAPSAM_DISI=Ekler/ek3.pdf"},
       " Bir ek imza kapsamında değil."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    te::Package p = f.build(c.options);
    const Judged j = judge(f, p);
    // A fatal failure here leaves the whole test, so the rows after it are not run; the trace
    // names the row that stopped it.
    ASSERT_TRUE(j.summary) << j.summary.error().message;
    const e::PackageSummary& s = *j.summary;
    EXPECT_EQ(s.verdict, c.verdict) << s.note;
    EXPECT_EQ(codes(s.package), c.warnings);
    // For the invalid paraf row this gives " Paraf imzası geçersiz." followed by the P3/P4
    // sentence; for version 1 the row's own remark ends the note.
    const std::string expected_tail = c.remarks + (c.options.version1 ? "" : kP3P4);
    EXPECT_EQ(remarks_after_status(s.note), expected_tail) << s.note;
    EXPECT_EQ(s.ess_missing, c.ess_missing);
  }
}

// Looks inside the paraf's own report, where findings show that the package verdict may leave out.
TEST(EypVerdict, ParafFindings) {
  te::Fixture f;
  // A paraf bound by SHA-1 only: its valid signatures are downgraded with the remark in their note.
  te::Options sha1_paraf;
  sha1_paraf.paraf = true;
  sha1_paraf.paraf_variant = t::udf::CmsVariant{t::udf::Ess::V1Only, false, std::nullopt};
  Judged j = judge(f, f.build(sha1_paraf));
  ASSERT_TRUE(j.summary && j.summary->paraf);
  ASSERT_EQ(j.summary->paraf->signatures.size(), 1u);
  const auto& sig = j.summary->paraf->signatures[0];
  // The signature itself is lowered here, although the package built with the same options is
  // Valid in the variants test.
  EXPECT_EQ(sig.verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(sig.assurance, v::Assurance::NotPassing);
  EXPECT_TRUE(sig.note.value_or("").ends_with("İmzacı sertifikası imzaya yalnız SHA-1 ile bağlanmış.")) << *sig.note;
  // The semicolon closes the count, so "paraf 1" cannot match the start of a larger number.
  EXPECT_NE(j.summary->note.find("paraf 1;"), std::string::npos);
  // A SHA-1 binding is weak but present, so it must not be reported as a missing one.
  EXPECT_FALSE(j.summary->ess_missing);

  // A broken paraf alone never makes the package invalid.
  te::Options bad;
  bad.paraf = true;
  bad.paraf_broken = true;
  j = judge(f, f.build(bad));
  ASSERT_TRUE(j.summary && j.summary->paraf);
  // The paraf's own verdict is Gecersiz, but it reaches the package as Indeterminate at worst, as
  // the next check shows.
  EXPECT_EQ(v::worst_top_level_verdict(j.summary->paraf->signatures), v::VerdictTr::Gecersiz);
  EXPECT_EQ(j.summary->verdict, v::SimpleVerdict::Indeterminate);
}

// Both defects are put into the document signature alone; the seal stays as the fixture normally
// makes it. Each must stop the package from passing and be named in the note.
TEST(EypVerdict, CounterSignatureAndEmbeddedContent) {
  te::Fixture f;
  struct Case {
    const char* name;
    t::udf::CmsVariant variant;
    const char* remark;
    // Each row expects one flag set and the other clear, so one finding raising the other's flag
    // is caught too.
    bool counter, embedded;
  };
  const Case cases[] = {
      {"failing counter-signature", {t::udf::Ess::V2, true, std::nullopt},
       "Seri imza (karşı imza) geçerli değil ya da doğrulanamadı.", true, false},
      {"other embedded content", {t::udf::Ess::V2, false, std::string("<PaketOzeti/>")},
       "Zozo dosyası, imzaladığı özetten farklı bir gömülü içerik taşıyor.", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    te::Options o;
    o.zozo_variant = c.variant;
    const Judged j = judge(f, f.build(o));
    ASSERT_TRUE(j.summary) << j.summary.error().message;
    EXPECT_NE(j.summary->verdict, v::SimpleVerdict::Valid);
    EXPECT_EQ(j.summary->assurance, v::Assurance::NotPassing);
    EXPECT_EQ(j.summary->countersignature_unverified, c.counter);
    EXPECT_EQ(j.summary->embedded_content_mismatch, c.embedded);
    EXPECT_NE(j.summary->note.find(c.remark), std::string::npos) << j.summary->note;
    // A result that does not pass must not speak of where trust comes from, so this sentence has
    // to be absent.
    EXPECT_EQ(j.summary->note.find("Güven, bu bilgisayara"), std::string::npos);
  }
}

// The single report has to carry the package's result in its signature entries, because a caller
// may read those without the package note.
TEST(EypVerdict, PackageLevelReportOfTheDispatch) {
  te::Fixture f;
  te::Options no_seal;
  no_seal.seal = false;
  const std::string zip = f.build(no_seal).zip(f.dir.path());
  const Bytes bytes(zip.begin(), zip.end());
  const v::VerifyReport r = v::verify_file_dispatch(bytes, std::nullopt, {f.pki.root_der}, now());
  ASSERT_EQ(r.signatures.size(), 1u);  // the document signature alone
  // The missing seal makes the package Indeterminate, and that lowers the document signature's
  // entry to Dogrulanamadi. The package sentence is put at the front of the signature's note to
  // explain why.
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(r.signatures[0].indication, v::Indication::Indeterminate);
  EXPECT_EQ(r.signatures[0].assurance, v::Assurance::NotPassing);
  EXPECT_TRUE(r.signatures[0].note.value_or("").starts_with("Paket düzeyi sonuç: Doğrulanamadı (ayrıntı paket notunda)."))
      << r.signatures[0].note.value_or("");
  EXPECT_TRUE(r.note.value_or("").starts_with("EYP paketi (TS 13298): belge imzası 1, kurum mührü 0, paraf 0;"));
  // A package the reader refuses is reported by its message.
  te::Package p = f.build();
  // Losing the relation is enough for the reader to refuse the package with a message about the
  // missing metadata.
  p.drop_rels("UstVeri");
  const std::string refused = p.zip(f.dir.path());
  const v::VerifyReport rr =
      v::verify_file_dispatch(Bytes(refused.begin(), refused.end()), std::nullopt, {f.pki.root_der}, now());
  // A refusal is not thrown: the report comes back without signatures and with the reader's
  // message alone as its note.
  EXPECT_TRUE(rr.signatures.empty());
  EXPECT_EQ(rr.note, "Pakette üstveri (Ustveri.xml) bulunamadı.");
}

TEST(EypVerdict, ChangedCoverLetterByteIsInvalid) {
  te::Fixture f;
  // The build has to come first. The manifests then hold the digest of the original cover letter,
  // and flipping the lowest bit of its fourth byte, which always changes it, makes that digest
  // wrong without touching any signed manifest.
  te::Package p = f.build();
  (*p.find("UstYazi/yazi.pdf"))[3] ^= 0x01;
  const Judged j = judge(f, p);
  ASSERT_TRUE(j.summary) << j.summary.error().message;
  EXPECT_EQ(j.summary->verdict, v::SimpleVerdict::Invalid);
  EXPECT_EQ(j.summary->assurance, v::Assurance::NotPassing);
  // Starts false so that a manifest without the cover letter fails the test as well, instead of
  // passing because nothing was compared.
  bool failed = false;
  for (const auto& r : j.summary->package.ozet[0].referanslar) {
    if (r.uri == "UstYazi/yazi.pdf") failed = r.durum == e::EypDigestStatus::Fail;
  }
  EXPECT_TRUE(failed);
  EXPECT_NE(j.summary->note.find("; en az bir bileşenin özeti uyuşmuyor. Bileşik sonuç: Geçersiz."), std::string::npos)
      << j.summary->note;
  // The signatures stay valid over their manifests; the package verdict lowers them in the single report.
  const Bytes bytes(j.zip.begin(), j.zip.end());
  const v::VerifyReport r = v::verify_file_dispatch(bytes, std::nullopt, {f.pki.root_der}, now());
  // Invalid at package level outranks signatures that verify over their own manifests.
  EXPECT_EQ(r.overall, v::VerdictTr::Gecersiz);
  ASSERT_FALSE(r.signatures.empty());
  EXPECT_TRUE(r.signatures[0].note.value_or("").starts_with("Paket düzeyi sonuç: Geçersiz (ayrıntı paket notunda)."));
}

}  // namespace
