// The e-Yazışma view: members left out rather than null, key order by bytes (checked against jq -S),
// the three reports always written, text that is not UTF-8, and the reader's rules for the view record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/strict.h"
#include "support/temp_dir.h"
#include "verify/eyp/view_json.h"

namespace {

namespace e = dravik_qes_core::verify::eyp;
namespace v = dravik_qes_core::verify;
namespace dj = dravik_qes_core::json;
namespace t = dravik_test;

// Wraps text as part content held by shared pointer. The view prints just the length of such
// content, so what matters in the samples is the size: "12345" shows up as byteLength 5.
e::EypBytes bytes(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// A package with some members set and others left empty on purpose, so one sample shows both what
// is printed and what is left out. Tests rely on the order of its attachments, manifests and
// warnings by index.
e::EypPackage sample_package() {
  e::EypPackage p;
  p.surum = "2";
  p.belge_id = "B-1";
  p.konu = "Toplantı çağrısı";
  p.tarih = "2026-12-01";
  p.olusturan = e::EypGercekSahis{"Ayşe Yılmaz", std::nullopt, std::nullopt, std::nullopt};
  e::EypDagitim d;
  // The phone and e-mail are given and the other contact members are unset; the view must show
  // those two alone.
  d.taraf = e::EypKurumKurulus{"12345678", "Bakanlık", e::EypIletisim{"0312", std::nullopt, "a@b.tr", {}, {}}};
  d.ivedilik = "IVEDI";
  p.dagitim.push_back(d);
  p.imzalar.push_back(e::EypSigner{"Mehmet Kaya", "Müdür", std::nullopt, "123******01", std::nullopt, "2026-12-02"});
  // The content is 12 bytes long: eight for "%PDF-1.7", a space and three letters.
  p.ust_yazi.push_back(e::EypCoverLetter{"UstYazi/yazi.pdf", "application/pdf", bytes("%PDF-1.7 abc")});

  e::EypAttachment in_package;
  in_package.ad = "Rapor";
  in_package.dosya_adi = "rapor.pdf";
  in_package.mime = "application/pdf";
  in_package.sira_no = 1;
  // Declared unsigned is not the same as undeclared: this prints imzaliMi as false, while an
  // attachment that leaves it unset prints no such member.
  in_package.imzali_mi = e::kEypUnsigned;
  in_package.path = "Ekler/rapor.pdf";
  in_package.data = bytes("12345");
  p.ekler.push_back(in_package);

  // An attachment that lives elsewhere: it has a reference but neither path nor content, so the
  // view has no bytes member for it.
  e::EypAttachment external;
  external.ad = "Dış kaynak";
  external.tur = e::kEypEkHrf;
  external.referans = e::EypReference{"ek-9", "https://example.invalid/x", true};
  p.ekler.push_back(external);

  e::EypAttachment outside_scope;
  outside_scope.ad = "x.txt";
  outside_scope.path = "Ekler/x.txt";
  // Empty content is still content. It prints a byteLength of 0, unlike the external attachment,
  // which has no data at all.
  outside_scope.data = bytes("");
  outside_scope.kapsam_disi = true;
  p.ekler.push_back(outside_scope);

  e::EypDigestManifest paket;
  paket.mevcut = true;
  paket.katman = e::kEypPaketOzeti;
  paket.referanslar.push_back({"UstYazi/yazi.pdf", "SHA-256", e::EypDigestStatus::Ok});
  paket.referanslar.push_back({"Ekler/rapor.pdf", "SHA-1, SHA-256", e::EypDigestStatus::DegerBozuk});
  paket.kapsanmayan = {"Ekler/x.txt"};
  // This manifest and the next keep mevcut at its default, which prints as false; they stay in the
  // list as absent entries.
  e::EypDigestManifest nihai;
  nihai.katman = e::kEypNihaiOzet;
  e::EypDigestManifest paraf;
  paraf.katman = e::kEypParafOzeti;
  p.ozet = {paket, nihai, paraf};
  p.zozo_dosyalari.push_back(
      e::EypSignatureFile{"Imzalar/imza.imz", "PaketOzeti/PaketOzeti.xml", e::kEypZozo, bytes("sig"), bytes("man1")});
  // One warning with a detail and one without, to show that the detail's key disappears with its
  // value.
  p.uyarilar.push_back({e::EypWarningKind::ZozoDosyasiEksik, "muhur"});
  p.uyarilar.push_back({e::EypWarningKind::Surum1, std::nullopt});
  return p;
}

// Holds no signature entries; the note is what the summary test looks for to see that the report
// under zozo is this one.
v::VerifyReport one_signature_report() {
  v::VerifyReport r;
  r.signature_count = 0;
  r.note = "imza notu";
  r.assurance = v::Assurance::UserAnchorRevocationUnchecked;
  return r;
}

// No verifier runs here, so Valid together with ess_missing is no contradiction: the view prints
// what it is given. One flag is set and two are not, so mixed-up flags would show. The seal and
// paraf reports stay unset and must come out as null.
e::PackageSummary sample_summary() {
  e::PackageSummary s;
  s.package = sample_package();
  s.zozo = one_signature_report();
  s.verdict = v::SimpleVerdict::Valid;
  s.assurance = v::Assurance::UserAnchorRevocationUnchecked;
  s.ess_missing = true;
  s.note = "EYP paketi (TS 13298): belge imzası 1";
  return s;
}

// The writer takes a pointer, because a null view is a case of its own, so the view needs a named
// local to point at.
std::string view_text(const e::PackageSummary& s) {
  const e::EypView view = e::eyp_view_of(s);
  return e::eyp_view_json(&view);
}

// Most checks compare whole objects, so an unexpected extra member fails as surely as a missing
// one. Key order plays no part in these comparisons; the summary test covers it on the printed
// text.
TEST(EypViewJson, PackageViewLeavesAbsentMembersOut) {
  // Held const, so looking up a key cannot add it; absence is asked with contains, not by
  // comparing with null.
  const nlohmann::json p = e::eyp_metadata_value(sample_package());
  for (const char* absent : {"belgeNo", "dil", "guvenlikKodu", "sdp", "dogrulamaAdresi", "guncelleme"}) {
    EXPECT_FALSE(p.contains(absent)) << absent;
  }
  EXPECT_EQ(p["tarih"], "2026-12-01");
  // A natural person with nothing but a name.
  EXPECT_EQ(p["olusturan"], nlohmann::json::parse(R"({"adSoyad":"Ayşe Yılmaz","tur":"GercekSahis"})"));
  EXPECT_EQ(p["dagitim"][0], nlohmann::json::parse(R"({"ivedilik":"IVEDI","taraf":{"adi":"Bakanlık",
      "iletisim":{"eposta":"a@b.tr","telefon":"0312"},"kkk":"12345678","tur":"KurumKurulus"}})"));
  EXPECT_EQ(p["imzalar"][0], nlohmann::json::parse(
                                 R"({"adSoyad":"Mehmet Kaya","tarih":"2026-12-02","tckn":"123******01","unvan":"Müdür"})"));
  EXPECT_EQ(p["ustYazi"][0], nlohmann::json::parse(
                                 R"({"bytes":{"byteLength":12},"mime":"application/pdf","path":"UstYazi/yazi.pdf"})"));
  // Declared unsigned and found: a false flag, the path and the length; in scope: no kapsamDisi at all.
  EXPECT_EQ(p["ekler"][0], nlohmann::json::parse(R"({"ad":"Rapor","bytes":{"byteLength":5},"dosyaAdi":"rapor.pdf",
      "imzaliMi":false,"kaynak":"DED","mime":"application/pdf","path":"Ekler/rapor.pdf","siraNo":1})"));
  EXPECT_EQ(p["ekler"][1], nlohmann::json::parse(R"({"ad":"Dış kaynak","kaynak":"HRF",
      "referans":{"eyazismaIdMi":true,"id":"ek-9","url":"https://example.invalid/x"}})"));
  EXPECT_EQ(p["ekler"][2]["kapsamDisi"], true);
  EXPECT_EQ(p["ekler"][2]["bytes"], nlohmann::json::parse(R"({"byteLength":0})"));
  EXPECT_FALSE(p["ekler"][2].contains("imzaliMi"));
  // Lists are not dropped when empty: an absent manifest still prints kapsanmayan and referanslar
  // as empty arrays, so a reader of the view can rely on them.
  EXPECT_EQ(p["ozet"], nlohmann::json::parse(R"([
      {"katman":"PaketOzeti","kapsanmayan":["Ekler/x.txt"],"mevcut":true,"referanslar":[
        {"algoritma":"SHA-256","durum":"OK","uri":"UstYazi/yazi.pdf"},
        {"algoritma":"SHA-1, SHA-256","durum":"DEGER_BOZUK","uri":"Ekler/rapor.pdf"}]},
      {"katman":"NihaiOzet","kapsanmayan":[],"mevcut":false,"referanslar":[]},
      {"katman":"ParafOzeti","kapsanmayan":[],"mevcut":false,"referanslar":[]}])"));
  // The two lengths come from "man1" for the signed content and "sig" for the signature, 4 and 3
  // bytes.
  EXPECT_EQ(p["zozoDosyalari"], nlohmann::json::parse(R"([{"icerik":{"byteLength":4},
      "icerikPath":"PaketOzeti/PaketOzeti.xml","imz":{"byteLength":3},"imzPath":"Imzalar/imza.imz","tur":"zozo"}])"));
  EXPECT_EQ(p["uyarilar"], nlohmann::json::parse(R"([{"detay":"muhur","kod":"ZOZO_DOSYASI_EKSIK"},{"kod":"SURUM_1"}])"));
}

// These strings are what the JSON carries under kod, durum, katman and tur, so renaming one
// changes the output format for its readers.
TEST(EypViewJson, EveryCodeHasItsName) {
  const std::pair<e::EypWarningKind, std::string_view> warnings[] = {
      {e::EypWarningKind::Surum1, "SURUM_1"},
      {e::EypWarningKind::KapsanmayanEntry, "KAPSANMAYAN_ENTRY"},
      {e::EypWarningKind::IcEypAcilamadi, "IC_EYP_ACILAMADI"},
      {e::EypWarningKind::ZozoDosyasiEksik, "ZOZO_DOSYASI_EKSIK"},
      {e::EypWarningKind::NihaiustveriKapsamDisi, "NIHAIUSTVERI_KAPSAM_DISI"},
      {e::EypWarningKind::EkAdiUyusmuyor, "EK_ADI_UYUSMUYOR"}};
  for (const auto& [kind, code] : warnings) EXPECT_EQ(e::eyp_warning_code(kind), code);
  EXPECT_EQ(e::eyp_digest_status_name(e::EypDigestStatus::Zayif), "ZAYIF");
  EXPECT_EQ(e::eyp_digest_status_name(e::EypDigestStatus::Harici), "HARICI");
  EXPECT_EQ(e::eyp_manifest_name(e::kEypParafOzeti), "ParafOzeti");
  EXPECT_EQ(e::eyp_signature_group_name(e::kEypMuhur), "muhur");
}

// An attachment that is itself a package is printed by the same rules, one level down, under
// icEyp.
TEST(EypViewJson, NestedPackageAndUpdateInfo) {
  e::EypPackage outer = sample_package();
  e::EypPackage inner;
  inner.surum = "1";
  inner.olusturan = e::EypTuzelSahis{e::EypTuzelSahisId{"V123", std::nullopt}, "Şirket", std::nullopt};
  // The empty name is a set value, so it prints as an empty string; just unset members are left
  // out.
  inner.sdp = e::EypSdp{"010.01", ""};
  // Makes its own copy of inner, so inner has to be filled in before this line.
  outer.ekler[0].ic_eyp = std::make_shared<const e::EypPackage>(inner);
  outer.guncelleme = e::EypUpdateInfo{"Guncelleme/bilgi.xml", {{"Neden", "düzeltme"}}};
  const nlohmann::json p = e::eyp_metadata_value(outer);
  const auto& nested = p["ekler"][0]["icEyp"];
  EXPECT_EQ(nested["surum"], "1");
  EXPECT_EQ(nested["olusturan"], nlohmann::json::parse(R"({"adi":"Şirket","id":{"value":"V123"},"tur":"TuzelSahis"})"));
  EXPECT_EQ(nested["sdp"], nlohmann::json::parse(R"({"ad":"","kod":"010.01"})"));
  // The inner package was given no manifests, and the list stays empty rather than being filled up
  // with absent entries.
  EXPECT_EQ(nested["ozet"], nlohmann::json::array());
  EXPECT_EQ(p["guncelleme"], nlohmann::json::parse(R"({"alanlar":[{"ad":"Neden","deger":"düzeltme"}],
      "path":"Guncelleme/bilgi.xml"})"));
}

TEST(EypViewJson, SummaryWritesAllReportsAndSortedKeys) {
  const std::string text = view_text(sample_summary());
  const auto parsed = dj::parse_strict(text);
  ASSERT_TRUE(parsed) << text;
  const auto& summary = (*parsed)["json"];
  EXPECT_EQ((*parsed)["verdict"], "VALID");
  // At summary level an unset report is written as null, unlike the package's own optional
  // members, which vanish.
  EXPECT_TRUE(summary["muhur"].is_null());
  EXPECT_TRUE(summary["paraf"].is_null());
  EXPECT_EQ(summary["zozo"]["note"], "imza notu");
  EXPECT_EQ(summary["assurance"], "USER_ANCHOR_REVOCATION_UNCHECKED");
  EXPECT_EQ(summary["ess_missing"], true);
  EXPECT_EQ(summary["countersignature_unverified"], false);
  EXPECT_EQ(summary["embedded_content_mismatch"], false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : summary.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"assurance", "countersignature_unverified", "embedded_content_mismatch",
                                            "ess_missing", "muhur", "note", "package", "paraf", "verdict", "zozo"}));
  // Upper-case letters sort before lower-case ones: byte order, whatever order the builders added.
  const auto& package_keys = summary["package"];
  std::vector<std::string> pk;
  for (const auto& [key, value] : package_keys.items()) pk.push_back(key);
  // The list also proves which members are absent: belgeNo or sdp would show up here if the writer
  // printed unset values.
  EXPECT_EQ(pk, (std::vector<std::string>{"belgeId", "dagitim", "ekler", "imzalar", "konu", "olusturan", "ozet",
                                          "surum", "tarih", "ustYazi", "uyarilar", "zozoDosyalari"}));

  // The view's "json" member prints exactly as jq's sorted compact form of itself.
  const auto jq = t::run_command({"jq", "-S", "-c", ".json"}, text);
  ASSERT_EQ(jq.exit_code, 0);
  // The search text is 7 characters long, so the value starts right after the colon. The length
  // drops one character, the outer closing brace, which is right just as long as "json" is the
  // view's last member. The added newline matches the one jq prints.
  const std::size_t start = text.find("\"json\":") + 7;
  EXPECT_EQ(jq.out, text.substr(start, text.size() - start - 1) + "\n");
}

// Part names and details come from the archive as raw bytes, but JSON text has to be UTF-8. The
// samples cover a byte that UTF-8 never uses, a sequence cut off at the end and a stray
// continuation byte.
TEST(EypViewJson, TextThatIsNotUtf8IsWrittenAsReplacementCharacter) {
  e::PackageSummary s = sample_summary();
  // The literal is split because a hex escape takes every hex digit after it, and the "a" of
  // "apor" is one.
  s.package.ekler[0].path = std::string("Ekler/r\xFF" "apor.pdf");
  s.package.konu = std::string("K\xC3", 2);
  s.package.uyarilar.push_back({e::EypWarningKind::KapsanmayanEntry, std::string("a\x80z")});
  std::string record;
  dj::TextWriter out(record);
  out.begin_object();
  // A null view still writes its key, so the enclosing record has an explicit null and not a
  // missing member. The caller opens and closes the object around it.
  e::serialize_eyp_view(out, nullptr);
  out.end_object();
  EXPECT_EQ(record, "{\"eyp\":null}");

  const std::string text = view_text(s);
  const auto parsed = dj::parse_strict(text);
  ASSERT_TRUE(parsed) << text;
  const auto& p = (*parsed)["json"]["package"];
  // The bad byte becomes U+FFFD, the three bytes EF BF BD, and the text on both sides is kept.
  EXPECT_EQ(p["ekler"][0]["path"], "Ekler/r\xEF\xBF\xBD" "apor.pdf");
  EXPECT_EQ(p["konu"], "K\xEF\xBF\xBD");
  EXPECT_EQ(p["uyarilar"][2]["detay"], "a\xEF\xBF\xBDz");
  // The in-memory value prints with nlohmann's own writer as well.
  EXPECT_NO_THROW((void)e::package_summary_value(s).dump());
}

TEST(EypViewJson, ReadsBackWhatItWrites) {
  const e::PackageSummary s = sample_summary();
  const auto back = e::read_eyp_view_json(view_text(s));
  ASSERT_TRUE(back) << dj::read_error_text(back.error());
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ((*back)->verdict, v::SimpleVerdict::Valid);
  // Compares with the value built directly from the summary, so printing and parsing must neither
  // lose nor change a member.
  EXPECT_EQ((*back)->json, e::package_summary_value(s));
}

// Pins down which shapes the view record may take and how a refusal is worded, as callers show
// that wording.
TEST(EypViewJson, ReaderRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;  // a piece of the refusal
  };
  // Accepted are an object with its members in either order, a two-element array with the verdict
  // first, a verdict written as a one-key object with null, and plain null. The json member may be
  // any value, even 7. Unknown, repeated or missing members, a wrong array length and text after
  // the end are refused.
  const Case cases[] = {
      {R"({"json":{},"verdict":"INVALID"})", true, ""},
      {R"(["INDETERMINATE",[1,"a",null]])", true, ""},
      {R"({"verdict":{"VALID":null},"json":7})", true, ""},
      {"null", true, ""},
      {R"({"verdict":"VALID","json":{},"x":1})", false, "unknown field `x`, expected `verdict` or `json`"},
      {R"(["VALID",{},1])", false, "invalid length 3"},
      {R"(["VALID"])", false, "invalid length 1, expected struct EypView with 2 elements"},
      {R"({"verdict":"VALID"})", false, "missing field `json`"},
      {R"({"json":{}})", false, "missing field `verdict`"},
      {R"({"verdict":"VALID","json":{},"verdict":"VALID"})", false, "duplicate field `verdict`"},
      {R"({"verdict":"GECERLI","json":{}})", false, "unknown variant `GECERLI`"},
      {R"("VALID")", false, "expected struct EypView"},
      {R"({"verdict":"VALID","json":{}} x)", false, "trailing"},
  };
  for (const auto& c : cases) {
    const auto read = e::read_eyp_view_json(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text;
    // Just a refused text has an error to read; asking an accepted result for one is undefined.
    if (!read) {
      EXPECT_NE(dj::read_error_text(read.error()).find(c.error_part), std::string::npos)
          << c.text << ": " << dj::read_error_text(read.error());
    }
  }
  // Null counts as a successful read of no view, which callers must tell apart from a refusal.
  const auto none = e::read_eyp_view_json("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  const auto invalid = e::read_eyp_view_json(R"({"json":{"b":1,"a":[true]},"verdict":"INVALID"})");
  ASSERT_TRUE(invalid && invalid->has_value());
  EXPECT_EQ((*invalid)->verdict, v::SimpleVerdict::Invalid);
  // The input has "b" before "a" and the dump has them sorted, so the order in the source text is
  // not kept.
  EXPECT_EQ((*invalid)->json.dump(), R"({"a":[true],"b":1})");
  const auto array = e::read_eyp_view_json(R"(["INDETERMINATE",[1,"a",null]])");
  ASSERT_TRUE(array && array->has_value());
  EXPECT_EQ((*array)->verdict, v::SimpleVerdict::Indeterminate);
  // Array elements keep their order; sorting applies to object keys alone.
  EXPECT_EQ((*array)->json.dump(), R"([1,"a",null])");
}

}  // namespace
