// Reading e-Yazışma packages: the refusals with their exact error and detail, the shared run budget,
// update and nested packages, attachment matching, and the view of a package whose entry name is not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "eyp_fixture.h"
#include "verify/eyp/package_detect.h"
#include "verify/eyp/reader.h"
#include "verify/eyp/view_json.h"

namespace {

namespace e = dravik_qes_core::verify::eyp;
namespace t = dravik_test;
namespace te = dravik_test::eyp;

// Gives the code alone, or code=detail when there is a detail, as in IC_EYP_DERINLIK=Ekler/d.eyp.
// The order of the list is kept, and some tests check it by index.
std::vector<std::string> codes(const e::EypPackage& p) {
  std::vector<std::string> out;
  for (const auto& w : p.uyarilar) {
    out.push_back(std::string(e::eyp_warning_code(w.kind)) + (w.detay ? "=" + *w.detay : ""));
  }
  return out;
}

// The content parts with both manifests and no signature files.
te::Package unsigned_package(bool version1 = false) {
  // PaketOzeti has to be added before NihaiOzet, which lists its digest. Tests that replace a part
  // afterwards leave these digests stale, and reading such a package can still succeed, as
  // AttachmentMatching shows.
  te::Package p = te::Fixture::content(version1);
  p.put("PaketOzeti/PaketOzeti.xml", te::manifest_xml("PaketOzeti", te::Fixture::refs_for(p, false, {"sha256"})));
  p.rel("PaketOzeti", "PaketOzeti/PaketOzeti.xml");
  p.put("NihaiOzet/NihaiOzet.xml", te::manifest_xml("NihaiOzet", te::Fixture::refs_for(p, true, {"sha256"})));
  p.rel("NihaiOzet", "NihaiOzet/NihaiOzet.xml");
  return p;
}

// Each call starts with a fresh budget, so one test's reads do not add up. Only packages nested
// inside the same archive share it.
std::expected<e::EypPackage, e::EypError> read(std::string_view zip) {
  e::EypRunBudget budget;
  return e::verify_eyp_package(zip, false, budget);
}

// The placeholder keeps a missing detail apart from an empty one.
std::string detail_of(const e::EypError& error) { return error.detail.value_or("<none>"); }

// Sets bit 0 (encrypted) of the general-purpose flags of every local and central header.
std::string mark_encrypted(std::string zip) {
  // The flags sit at offset 6 in a local header, after the signature and one version field, and at
  // offset 8 in a central header, which has two version fields.
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    if (zip.compare(i, 4, "PK\x03\x04") == 0) zip[i + 6] |= 1;
    if (zip.compare(i, 4, "PK\x01\x02") == 0) zip[i + 8] |= 1;
  }
  return zip;
}

TEST(EypPackage, Refusals) {
  t::TempDir dir;
  struct Case {
    const char* name;
    std::string zip;
    std::uint8_t code;
    std::string detail;
  };
  std::vector<Case> cases;
  // An archive without entries is just the 22-byte end record: 4 signature bytes and 18 zero
  // bytes. It is refused as not being a ZIP.
  cases.push_back({"empty archive signature", std::string("PK\x05\x06", 4) + std::string(18, '\0'), e::kEypNotZip, "<none>"});
  cases.push_back({"not a zip", "%PDF-1.7", e::kEypNotZip, "<none>"});
  {
    // A readable ZIP with a relationship part, but of an Office type, so the error must be the one
    // for a ZIP that is not an e-Yazışma package.
    t::udf::Members office = {{"_rels/.rels", "<Relationships><Relationship Type=\"http://schemas.openxmlformats.org/"
                                              "officeDocument/2006/relationships/officeDocument\" "
                                              "Target=\"word/document.xml\"/></Relationships>"},
                              {"word/document.xml", "<w/>"}};
    cases.push_back({"office document", t::udf::zip_with_python(dir.path(), office), e::kEypNotEyp, "<none>"});
  }
  cases.push_back({"only directories", t::udf::zip_with_python(dir.path(), {{"a/", ""}, {"b/", ""}}), e::kEypNotEyp, "<none>"});
  {
    te::Package p = unsigned_package();
    // No relationship points to this entry, so the refusal comes from the entry name itself, which
    // is also the detail.
    p.put("../x", "x");
    cases.push_back({"climbing entry name", p.zip(dir.path()), e::kEypZipBomb, "../x"});
  }
  {
    te::Package p = unsigned_package();
    // 4 MiB is well below the per-entry limit of 30 MiB, so it is the extreme compression of the
    // zeros, not the size, that gets this refused.
    p.put("Ekler/bomba.bin", std::string(4 << 20, '\0'));
    cases.push_back({"compression bomb", p.zip(dir.path()), e::kEypZipBomb, "<none>"});
  }
  // Only the flag bits change and the data stays plain, so the refusal rests on the flag.
  cases.push_back({"encrypted entry", mark_encrypted(unsigned_package().zip(dir.path(), true)), e::kEypEncrypted, "<none>"});
  // One declaration nests internal entities and the other names an external one. Both must end in
  // the same malformed XML error, naming the part.
  for (const char* doctype :
       {"<!DOCTYPE Ustveri [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>",
        "<!DOCTYPE Ustveri [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]>"}) {
    te::Package p = unsigned_package();
    p.put("Ustveri/Ustveri.xml",
          std::string("<?xml version=\"1.0\"?>") + doctype + "<Ustveri><Konu>&b;&x;</Konu></Ustveri>");
    cases.push_back({"entity declaration", p.zip(dir.path()), e::kEypMalformedXml, "Ustveri/Ustveri.xml"});
  }
  {
    te::Package p = unsigned_package();
    std::string big = *p.find("Ustveri/Ustveri.xml");
    // 2 MiB is 2097152 bytes, and the spaces bring the part to exactly one byte more. They go
    // before the closing tag so that the XML stays well formed and only the size is at fault.
    big.insert(big.size() - std::string("</Ustveri>").size(), std::string(2097153 - big.size(), ' '));
    p.put("Ustveri/Ustveri.xml", big);
    // Stored without compression, because the long run of spaces could otherwise trip the
    // compression check first.
    cases.push_back({"XML part over 2 MiB", p.zip(dir.path(), true), e::kEypZipBomb, "Ustveri/Ustveri.xml"});
  }
  {
    te::Package p = unsigned_package();
    // The target file is not in the archive: the relationship alone is enough to report an
    // encrypted package.
    p.rel("SifreliIcerikBilgisi", "Sifreli/bilgi.xml");
    cases.push_back({"encrypted package", p.zip(dir.path()), e::kEypSifreliPaket, "<none>"});
  }
  {
    te::Package p = unsigned_package();
    // The target is relative to the PaketOzeti folder. The first step up reaches the package root
    // and the second leaves it; the detail gives the target as written.
    p.put("PaketOzeti/_rels/PaketOzeti.xml.rels",
          "<Relationships><Relationship Type=\"x/imzacades\" Target=\"../../Imzalar/imza.imz\"/></Relationships>");
    cases.push_back({"part relationship above the root", p.zip(dir.path()), e::kEypZipBomb, "../../Imzalar/imza.imz"});
  }
  {
    te::Package p = unsigned_package();
    // The metadata file is still in the archive, so this shows that it is found through its
    // relationship and not by its path.
    p.drop_rels("UstVeri");
    cases.push_back({"no metadata", p.zip(dir.path()), e::kEypMissingUstveri, "<none>"});
  }
  {
    te::Package p = unsigned_package();
    // The reverse case: the relationship remains but its file is gone.
    p.remove("Ustveri/Ustveri.xml");
    cases.push_back({"metadata target missing", p.zip(dir.path()), e::kEypMissingUstveri, "<none>"});
  }
  {
    te::Package p = unsigned_package();
    p.put("Ustveri/Ustveri.xml", "<Belge/>");
    cases.push_back({"metadata root of another name", p.zip(dir.path()), e::kEypMissingUstveri, "<none>"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty string would mean that the archive was not made, and a refusal of it would prove
    // nothing about the case.
    ASSERT_FALSE(c.zip.empty());
    const auto r = read(c.zip);
    // If the read succeeds by mistake, the failure message shows how many warnings the package
    // had.
    ASSERT_FALSE(r) << codes(*r).size();
    // Comparing names makes a failure readable; the codes are std::uint8_t and would print as
    // characters.
    EXPECT_EQ(e::eyp_error_code_name(r.error().code), e::eyp_error_code_name(c.code));
    EXPECT_EQ(r.error().message, e::eyp_limit_code(c.code).message);
    EXPECT_EQ(detail_of(r.error()), c.detail);
  }
  // The loop takes its expected messages from eyp_limit_code() itself, so it cannot notice changed
  // wording. These literals pin the text of two of them.
  EXPECT_EQ(e::eyp_limit_code(e::kEypTooManyEntries).message, "Paket çok fazla dosya içeriyor (en fazla 200).");
  EXPECT_EQ(e::eyp_limit_code(e::kEypNotZip).message,
            "Dosya bir ZIP paketi değil. Lütfen .eyp uzantılı bir Elektronik Yazışma Paketi seçin.");
}

TEST(EypPackage, InputSizeLimit) {
  t::TempDir dir;
  // Two stored pads bring the archive to exactly 50 MiB; the per-entry limit is 30 MiB.
  const auto sized = [&](std::size_t pad) {
    te::Package p = unsigned_package();
    p.put("Ekler/pad1.bin", std::string(25 << 20, 'a'));
    p.put("Ekler/pad2.bin", std::string(pad, 'b'));
    return p.zip(dir.path(), true);
  };
  // A trial archive with a 20 MiB second pad measures the overhead. In a stored archive each pad
  // byte adds one byte, so growing the pad by the shortfall lands exactly on the limit, and the
  // pad stays under 25 MiB.
  std::string zip = sized(20 << 20);
  ASSERT_FALSE(zip.empty());
  zip = sized((20 << 20) + (52428800 - zip.size()));
  ASSERT_EQ(zip.size(), 52428800u);
  const auto opened = read(zip);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->ekler.size(), 1u);  // the pads have no relationship
  // One byte after the end of the archive is enough, as the limit applies to the input as a whole
  // and not to its entries.
  zip.push_back('\0');
  const auto refused = read(zip);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, e::kEypTooLarge);
  EXPECT_EQ(refused.error().message, "Paket 50 MB sınırını aşıyor.");
  EXPECT_FALSE(refused.error().detail);
}

// An outer package with `outer_files` files whose attachment is a package with `inner_files` files.
std::string nested_pair(const std::filesystem::path& dir, std::size_t outer_files, std::size_t inner_files) {
  te::Package inner = unsigned_package();
  // The count starts at members.size() + 1 because zip() adds the relationship part. Here that is
  // 6 + 1 = 7, so for 100 files the loop adds 93 fillers.
  for (std::size_t i = inner.members.size() + 1; i < inner_files; ++i) inner.put("Ek/" + std::to_string(i), "x");
  te::Package outer = unsigned_package();
  outer.put("Ustveri/Ustveri.xml", te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                                                   te::Fixture::ek_xml("ic", "ic.EYP")));
  // The upper-case extension is deliberate test input: the attachment must still be opened as a
  // package.
  outer.put("Ekler/ic.EYP", inner.zip(dir));
  outer.rel("Ek", "Ekler/ic.EYP", "IdEk_ic");
  // Runs after the inner package is added, so that file counts too: 7 + 1 = 8, and 92 fillers make
  // 100.
  for (std::size_t i = outer.members.size() + 1; i < outer_files; ++i) outer.put("Ek/" + std::to_string(i), "x");
  return outer.zip(dir);
}

TEST(EypPackage, RunBudgetCoversNestedPackages) {
  t::TempDir dir;
  // 100 + 100 files reach the limit of 200 exactly. In the second read 100 + 101 make 201,
  // although each package alone is far below the limit, so only a shared count can refuse it.
  const auto fits = read(nested_pair(dir.path(), 100, 100));
  ASSERT_TRUE(fits) << fits.error().message;
  // Index 1 is the nested package; ek1 comes first in the metadata.
  ASSERT_TRUE(fits->ekler[1].ic_eyp);
  EXPECT_EQ(fits->ekler[1].ic_eyp->belge_id, "B-42");
  const auto over = read(nested_pair(dir.path(), 100, 101));
  ASSERT_FALSE(over);
  // Running out of budget inside an attachment fails the whole read; it does not become a warning
  // on the attachment.
  EXPECT_EQ(over.error().code, e::kEypTooManyEntries);
  EXPECT_FALSE(over.error().detail);
}

TEST(EypPackage, NestedAndUpdatePackages) {
  t::TempDir dir;
  // Two levels: the inner package holds a package of its own, which is not opened.
  te::Package deepest = unsigned_package();
  te::Package middle = unsigned_package();
  middle.put("Ustveri/Ustveri.xml", te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                                                    te::Fixture::ek_xml("d", "d.eyp")));
  middle.put("Ekler/d.eyp", deepest.zip(dir.path()));
  middle.rel("Ek", "Ekler/d.eyp", "IdEk_d");
  te::Package outer = unsigned_package();
  outer.put("Ustveri/Ustveri.xml", te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                                                   te::Fixture::ek_xml("m", "m.eyp")));
  outer.put("Ekler/m.eyp", middle.zip(dir.path()));
  outer.rel("Ek", "Ekler/m.eyp", "IdEk_m");
  const auto read_outer = read(outer.zip(dir.path()));
  ASSERT_TRUE(read_outer) << read_outer.error().message;
  ASSERT_TRUE(read_outer->ekler[1].ic_eyp);
  // The third package stays closed, and the warning about it belongs to the middle package that
  // holds it, not to the outer one.
  EXPECT_FALSE(read_outer->ekler[1].ic_eyp->ekler[1].ic_eyp);
  EXPECT_EQ(codes(*read_outer->ekler[1].ic_eyp)[0], "IC_EYP_DERINLIK=Ekler/d.eyp");
  const nlohmann::json view = e::eyp_metadata_value(*read_outer);
  EXPECT_EQ(view["ekler"][1]["icEyp"]["belgeId"], "B-42");
  // The view leaves the key out for a package that was not opened, so the test checks for absence
  // and not for null.
  EXPECT_FALSE(view["ekler"][1]["icEyp"]["ekler"][1].contains("icEyp"));

  // An update package over a version 1 base.
  const auto update = [&](const std::string& base) {
    // The update has no metadata or manifests of its own, so the version, the document id and the
    // signer list expected below must come from the base package.
    te::Package u;
    // Covers three rules for the field list: the spaces around a value are trimmed, an element
    // with children is entered but not listed itself, and a blank element is dropped. That leaves
    // Neden and No.
    u.put("Guncelleme/bilgi.xml", "<Guncelleme><Neden> düzeltme </Neden><Kimlik><No>7</No><Bos> </Bos></Kimlik></Guncelleme>");
    u.put("OrijinalPaket/asil.eyp", base);
    u.put("UstYazi/yazi.pdf", "%PDF-1.7 yeni");
    u.rel("GuncellemeBilgisi", "Guncelleme/bilgi.xml");
    u.rel("OrijinalPaket", "OrijinalPaket/asil.eyp");
    u.rel("UstYazi", "UstYazi/yazi.pdf");
    return read(u.zip(dir.path()));
  };
  const auto good = update(unsigned_package(true).zip(dir.path()));
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->surum, "1");
  EXPECT_EQ(good->belge_id, "B-42");
  EXPECT_EQ(good->imzalar.size(), 1u);  // the base package's signer list
  ASSERT_FALSE(good->ekler.empty());
  // The base package is put first in the attachment list under a fixed name, although no Ek
  // element describes it.
  EXPECT_EQ(good->ekler[0].ad, "Orijinal paket");
  EXPECT_EQ(good->ekler[0].path, "OrijinalPaket/asil.eyp");
  ASSERT_TRUE(good->ekler[0].ic_eyp);
  ASSERT_TRUE(good->guncelleme);
  ASSERT_EQ(good->guncelleme->alanlar.size(), 2u);
  EXPECT_EQ(good->guncelleme->alanlar[0].ad, "Neden");
  EXPECT_EQ(good->guncelleme->alanlar[0].deger, "düzeltme");
  EXPECT_EQ(good->guncelleme->alanlar[1].ad, "No");
  const auto warnings = codes(*good);
  // Guards the indexing below: a shorter list stops the test here.
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "GUNCELLEME_PAKETI");
  EXPECT_EQ(warnings[1], "SURUM_1");

  // A base that cannot be opened does not fail the update. The version falls back to 2, the id is
  // empty, and a warning gives the path with the error name.
  const auto broken = update("bu bir zip değil");
  ASSERT_TRUE(broken) << broken.error().message;
  EXPECT_EQ(broken->surum, "2");
  EXPECT_EQ(broken->belge_id, "");
  const auto broken_warnings = codes(*broken);
  ASSERT_GE(broken_warnings.size(), 2u);
  EXPECT_EQ(broken_warnings[0], "GUNCELLEME_PAKETI");
  EXPECT_EQ(broken_warnings[1], "IC_EYP_ACILAMADI=OrijinalPaket/asil.eyp (NOT_ZIP)");
  // The update has no PaketOzeti, yet this must not be reported as a missing digest manifest.
  for (const auto& w : broken_warnings) EXPECT_NE(w, "OZET_EKSIK=PaketOzeti");
  EXPECT_EQ(e::eyp_metadata_value(*broken)["guncelleme"]["path"], "Guncelleme/bilgi.xml");
}

TEST(EypPackage, AttachmentMatching) {
  t::TempDir dir;
  struct Case {
    const char* name;
    std::string ek;          // the metadata's Ek element
    std::string target;      // the relationship's target
    std::string rel_id;
    std::string expected_path;  // empty: no file found
    std::vector<std::string> name_warnings;
  };
  // The cases go from the strongest match to the weakest: relationship id, file name, then
  // position. The id matches in any letter case, as IDEK_ek1 with Ek1 shows. A name warning is
  // expected only when the metadata gives a file name that differs by more than case; the last
  // case gives none.
  const Case cases[] = {
      {"by id", te::Fixture::ek_xml("Ek1", "baska.pdf"), "Ekler/dosya.pdf", "IDEK_ek1", "Ekler/dosya.pdf",
       {"EK_ADI_UYUSMUYOR=Ekler/dosya.pdf"}},
      {"by file name", te::Fixture::ek_xml("yok", "rapor.pdf"), "Ekler/rapor.pdf", "R-x", "Ekler/rapor.pdf", {}},
      {"by position, case only", "<Ek><DosyaAdi>Rapor.PDF</DosyaAdi></Ek>", "Ekler/rapor.pdf", "R-x",
       "Ekler/rapor.pdf", {}},
      {"by position, other name", "<Ek><DosyaAdi>Rapor.pdf</DosyaAdi></Ek>", "Ekler/rapor2.pdf", "R-x",
       "Ekler/rapor2.pdf", {"EK_ADI_UYUSMUYOR=Ekler/rapor2.pdf"}},
      {"percent-encoded target", "<Ek><Ad>Boşluklu</Ad></Ek>", "Ekler/iki%20kelime.pdf", "R-x", "Ekler/iki kelime.pdf", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    te::Package p = unsigned_package();
    p.put("Ustveri/Ustveri.xml", te::Fixture::ustveri(false, c.ek));
    // Clears the default attachment and its relationship, so the one Ek element has a single
    // candidate and the case alone decides the match.
    p.remove("Ekler/ek1.pdf");
    p.drop_rels("Ek");
    const std::string stored = c.expected_path.empty() ? "Ekler/x" : c.expected_path;
    p.put(stored, "ek verisi");
    p.rel("Ek", c.target, c.rel_id);
    const auto r = read(p.zip(dir.path()));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->ekler.size(), 1u);
    EXPECT_EQ(r->ekler[0].path.value_or(""), c.expected_path);
    ASSERT_TRUE(r->ekler[0].data);
    EXPECT_EQ(*r->ekler[0].data, "ek verisi");
    // Only name warnings are compared, since changing the parts after the manifests were made can
    // bring others.
    std::vector<std::string> name_warnings;
    for (const auto& w : codes(*r)) {
      if (w.starts_with("EK_ADI_UYUSMUYOR")) name_warnings.push_back(w);
    }
    EXPECT_EQ(name_warnings, c.name_warnings);
  }

  // HRF and FZK attachments, and an unclaimed "ek" relationship listed after its file.
  te::Package p = unsigned_package();
  p.put("Ustveri/Ustveri.xml",
        te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                        "<Ek><Id Value=\"dis-1\"/><Ad>Dış belge</Ad><Tur>HRF</Tur>"
                                        "<Referans>https://example.invalid/b</Referans></Ek>"
                                        "<Ek><Ad>Klasör</Ad><Tur>FZK</Tur><ImzaliMi>false</ImzaliMi></Ek>"));
  p.put("Ekler/sahipsiz.txt", "kimse");
  p.rel("Ek", "Ekler/sahipsiz.txt", "IdEk_z");
  const auto r = read(p.zip(dir.path()));
  ASSERT_TRUE(r) << r.error().message;
  // Three Ek elements plus the file that none of them claims, which comes last at index 3.
  ASSERT_EQ(r->ekler.size(), 4u);
  EXPECT_EQ(r->ekler[1].tur, e::kEypEkHrf);
  ASSERT_TRUE(r->ekler[1].referans);
  // This id comes from the Value attribute; the other Ek elements with an Id hold it as text.
  EXPECT_EQ(r->ekler[1].referans->id, "dis-1");
  EXPECT_EQ(r->ekler[1].referans->url, "https://example.invalid/b");
  EXPECT_FALSE(r->ekler[1].path);
  EXPECT_EQ(r->ekler[2].tur, e::kEypEkFzk);
  EXPECT_EQ(r->ekler[2].imzali_mi, e::kEypUnsigned);
  // With no Ek element to describe it, the file name serves as title, the extension gives the MIME
  // type, and the signed state is undeclared.
  EXPECT_EQ(r->ekler[3].ad, "sahipsiz.txt");
  EXPECT_EQ(r->ekler[3].mime, "text/plain");
  EXPECT_EQ(r->ekler[3].imzali_mi, e::kEypUndeclared);
  const auto w = codes(*r);
  EXPECT_NE(std::find(w.begin(), w.end(), "HRF_EK=Dış belge"), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), "FZK_EK=Klasör"), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), "EK_KAPSAM_DISI=Ekler/sahipsiz.txt"), w.end());
  const nlohmann::json view = e::eyp_metadata_value(*r);
  EXPECT_EQ(view["ekler"][1]["kaynak"], "HRF");
  // The view writes path and kapsamDisi only where they apply, so their absence is what is
  // checked.
  EXPECT_FALSE(view["ekler"][1].contains("path"));
  EXPECT_EQ(view["ekler"][3]["kapsamDisi"], true);
  EXPECT_FALSE(view["ekler"][0].contains("kapsamDisi"));
}

TEST(EypPackage, EntryNameThatIsNotUtf8ReachesTheView) {
  t::TempDir dir;
  te::Package p = unsigned_package();
  p.put("Ekler/rXapor.bin", "veri");
  // The name goes in as plain ASCII with an X as placeholder, which is patched in the finished
  // archive. One byte replaces one byte, so the sizes and offsets in the headers stay right.
  std::string zip = p.zip(dir.path(), true);
  // Both copies of the name (local and central header) get a byte that is not UTF-8.
  for (std::size_t at = zip.find("rXapor"); at != std::string::npos; at = zip.find("rXapor", at + 1)) {
    zip[at + 1] = '\xFF';
  }
  const auto r = read(zip);
  ASSERT_TRUE(r) << r.error().message;
  e::PackageSummary s;
  s.package = *r;
  const e::EypView view = e::eyp_view_of(s);
  const std::string text = e::eyp_view_json(&view);
  const auto parsed = dravik_qes_core::json::parse_strict(text);
  // The raw 0xFF byte would make the JSON text invalid UTF-8, so the view has to replace it before
  // the text is written.
  ASSERT_TRUE(parsed) << text;
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. The literal is split because the a of
  // apor would otherwise be read as another digit of the hex escape.
  EXPECT_NE(text.find("Ekler/r\xEF\xBF\xBD" "apor.bin"), std::string::npos);
}

TEST(EypPackage, Detection) {
  t::TempDir dir;
  // The type is all upper case and the archive holds nothing else, so detection has to ignore
  // letter case and needs only the relationship part.
  const std::string caps = "<Relationships><Relationship Type=\"HTTP://EYAZISMA.DPT/ILISKILER/USTVERI\"/></Relationships>";
  EXPECT_TRUE(e::is_eyp_package(t::udf::zip_with_python(dir.path(), {{"_rels/.rels", caps}})));
  std::string big = caps;
  // Pads the part to 2097153 bytes, one over 2 MiB, ahead of the closing tag. The XML is still
  // well formed, so the size alone makes detection answer no.
  big.insert(big.size() - std::string("</Relationships>").size(), std::string(2097153 - big.size(), ' '));
  EXPECT_FALSE(e::is_eyp_package(t::udf::zip_with_python(dir.path(), {{"_rels/.rels", big}}, true)));
  // Starts with a local header signature but has no readable archive behind it; the answer is a
  // plain false.
  EXPECT_FALSE(e::is_eyp_package("PK\x03\x04 broken"));
}

}  // namespace
