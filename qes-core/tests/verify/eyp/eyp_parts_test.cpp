// The e-Yazışma building blocks on hand-made inputs: digest statuses of manifest references, the naming and
// target rules of the container, and the metadata readers' tolerant rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "eyp_fixture.h"
#include "verify/eyp/container.h"
#include "verify/eyp/manifests.h"
#include "verify/eyp/metadata.h"
#include "verify/tree/tree_parse.h"

namespace {

namespace e = dravik_qes_core::verify::eyp;
namespace tree = dravik_qes_core::verify::tree;
namespace te = dravik_test::eyp;

// Names keeps the order given here, and the uncovered lists expected below follow that order. A
// name given twice would be listed twice, while entries would keep only its last bytes.
e::EypEntryStore store_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  e::EypEntryStore s;
  for (const auto& [name, bytes] : entries) {
    s.names.push_back(name);
    s.entries[name] = std::make_shared<const std::string>(bytes);
  }
  return s;
}

// Inputs must be well-formed XML. The check is EXPECT_ because ASSERT_ can't be used in a function
// that returns a value, and the offending text is printed with the failure. The caller has to keep
// the returned tree alive while a reader walks its root.
tree::XmlTree parse(const std::string& xml) {
  auto t = tree::xml_tree_parse(xml, 500000, UINT64_MAX);
  EXPECT_TRUE(t) << xml;
  return std::move(*t);
}

// The value is inserted as given, so a case can pass broken Base64 through the same path as a real
// digest.
std::string item(const std::string& alg, const std::string& value) {
  return "<DigestItem><DigestMethod Algorithm=\"" + te::alg_uri(alg) + "\"/><DigestValue>" + value +
         "</DigestValue></DigestItem>";
}

// Each case places one Reference in an otherwise fixed package, so a difference in outcome comes
// from that reference alone.
TEST(EypParts, DigestStatuses) {
  const std::string data = "ek verisi";
  const std::string sha1 = te::digest_b64("sha1", data);
  const std::string sha256 = te::digest_b64("sha256", data);
  // A well-formed SHA-256 value of other data: it decodes properly and then differs, which
  // separates a mismatch from a value that can't be read.
  const std::string other256 = te::digest_b64("sha256", "başka");
  std::string unpadded = sha1;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // A SHA-1 digest is 20 bytes, which Base64 writes as 28 characters ending in one '='. If nothing
  // had been removed, the unpadded case would only repeat an ordinary one.
  ASSERT_NE(unpadded, sha1);
  struct Case {
    const char* name;
    std::string reference;
    // One status for the whole reference, however many digest items it holds.
    e::EypDigestStatus status;
    // The recognised algorithms in item order, joined with a comma. An item whose value is broken
    // is still named, a repeated algorithm is repeated, and an unknown one leaves the text empty.
    std::string algoritma;
  };
  // With several items a mismatch outweighs a broken value, and a broken value outweighs a match,
  // wherever each stands. "AAAA" is valid Base64 but decodes to 3 bytes instead of SHA-1's 20, so
  // it counts as broken, not as differing. The external case carries a wrong digest on purpose:
  // its status shows that the type, matched without regard to case, settles the result first.
  const Case cases[] = {
      {"SHA-1 and SHA-256", "<Reference URI=\"/a.pdf\">" + item("sha1", sha1) + item("sha256", sha256) + "</Reference>",
       e::EypDigestStatus::Ok, "SHA-1, SHA-256"},
      {"SHA-1 only", "<Reference URI=\"a.pdf\">" + item("sha1", sha1) + "</Reference>", e::EypDigestStatus::Zayif,
       "SHA-1"},
      {"broken then differing",
       "<Reference URI=\"a.pdf\">" + item("sha256", "%%%") + item("sha256", other256) + "</Reference>",
       e::EypDigestStatus::Fail, "SHA-256, SHA-256"},
      {"broken then matching", "<Reference URI=\"a.pdf\">" + item("sha1", "AAAA") + item("sha256", sha256) + "</Reference>",
       e::EypDigestStatus::DegerBozuk, "SHA-1, SHA-256"},
      {"unpadded value", "<Reference URI=\"a.pdf\">" + item("sha1", unpadded) + item("sha256", sha256) + "</Reference>",
       e::EypDigestStatus::Ok, "SHA-1, SHA-256"},
      {"misplaced padding", "<Reference URI=\"a.pdf\">" + item("sha256", "=" + sha256.substr(1)) + "</Reference>",
       e::EypDigestStatus::DegerBozuk, "SHA-256"},
      {"one item on the reference", "<Reference URI=\"a.pdf\"><DigestMethod Algorithm=\"" + te::alg_uri("sha256") +
       "\"/><DigestValue>\n " + sha256 + " </DigestValue></Reference>", e::EypDigestStatus::Ok, "SHA-256"},
      {"unknown algorithm", "<Reference URI=\"a.pdf\"><DigestMethod Algorithm=\"urn:md5\"/><DigestValue>AAAA</DigestValue></Reference>",
       e::EypDigestStatus::AlgoritmaYok, ""},
      {"missing entry", "<Reference URI=\"b.pdf\">" + item("sha256", sha256) + "</Reference>", e::EypDigestStatus::Eksik,
       "SHA-256"},
      {"external in capitals", "<Reference URI=\"a.pdf\" Type=\"HTTP://EYAZISMA.DPT/BILESEN#HARICI\">" +
       item("sha256", other256) + "</Reference>", e::EypDigestStatus::Harici, "SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest sits in a folder of no special meaning, P/, so it can be found only through its
    // relationship.
    const e::EypEntryStore store = store_of({{"_rels/.rels", "r"}, {"P/o.xml", "<PaketOzeti>" + c.reference + "</PaketOzeti>"},
                                             {"a.pdf", data}, {"docProps/x", "x"}, {"Imzalar/s.imz", "s"}});
    const std::vector<e::EypRelationship> rels = {{std::string(te::kTypePrefix) + "PaketOzeti", "P/o.xml", "r1"}};
    std::vector<e::EypWarning> warnings;
    const auto manifests = e::eyp_check_manifests(store, rels, "2", false, warnings);
    ASSERT_TRUE(manifests);
    // Three manifests come back even when the package has one. Position 0 is the package manifest,
    // and mevcut tells whether a manifest is really there.
    ASSERT_EQ(manifests->size(), 3u);
    const auto& paket = (*manifests)[0];
    ASSERT_TRUE(paket.mevcut);
    ASSERT_EQ(paket.referanslar.size(), 1u);
    EXPECT_EQ(paket.referanslar[0].durum, c.status);
    EXPECT_EQ(paket.referanslar[0].algoritma, c.algoritma);
    // The signature folder is exempt; an external reference still lists its entry. A file in the property
    // folder that none of the package's own relationships names is uncovered like any other.
    std::vector<std::string> expected_uncovered;
    // Being listed is enough to stay out of this list: a reference with a differing or broken
    // digest still names a.pdf. Only a reference to another entry, as in the b.pdf case, leaves it
    // uncovered.
    if (paket.referanslar[0].uri != "a.pdf") expected_uncovered.push_back("a.pdf");
    // The manifest doesn't list itself and P/ is no exempt folder, so it is reported too. It goes
    // in front because it precedes a.pdf in the store.
    expected_uncovered.insert(expected_uncovered.begin(), "P/o.xml");
    expected_uncovered.push_back("docProps/x");
    EXPECT_EQ(paket.kapsanmayan, expected_uncovered);
    // Weak-algorithm warnings follow the algorithm text, once per manifest.
    int weak = 0;
    for (const auto& w : warnings) weak += w.kind == e::EypWarningKind::ZayifAlgoritma ? 1 : 0;
    // A SHA-1 item beside a matching SHA-256 still draws the warning, so a reference can be Ok and
    // warned about at once.
    EXPECT_EQ(weak, c.algoritma.find("SHA-1") != std::string::npos ? 1 : 0);
    // Coverage asks for more than being listed: the digest must have matched. A weak match is
    // enough, while an external, missing, broken or differing reference is not.
    EXPECT_EQ(e::eyp_covered(*manifests, "a.pdf", e::kEypPaketOzeti),
              c.status == e::EypDigestStatus::Ok || c.status == e::EypDigestStatus::Zayif);
  }
}

// Version 1 doesn't ask for NihaiOzet, and an update package doesn't ask for PaketOzeti. When both
// are absent, the package manifest is reported first.
TEST(EypParts, MissingManifestsWarnByVersion) {
  const e::EypEntryStore store = store_of({{"a.pdf", "a"}});
  for (const auto& [surum, update, expected] :
       std::vector<std::tuple<std::string, bool, std::vector<std::string>>>{
           {"2", false, {"PaketOzeti", "NihaiOzet"}}, {"1", false, {"PaketOzeti"}}, {"2", true, {"NihaiOzet"}}}) {
    std::vector<e::EypWarning> warnings;
    // With no relationships at all, no manifest can be found, whatever the store holds.
    const auto manifests = e::eyp_check_manifests(store, {}, surum, update, warnings);
    ASSERT_TRUE(manifests);
    std::vector<std::string> details;
    for (const auto& w : warnings) {
      EXPECT_EQ(w.kind, e::EypWarningKind::OzetEksik);
      details.push_back(w.detay.value_or(""));
    }
    EXPECT_EQ(details, expected) << surum;
    // The need for the final manifest follows the version alone: the version 2 update row needs it
    // as well.
    EXPECT_EQ(e::eyp_need_nihai(*manifests, surum), surum == "2");
  }
}

TEST(EypParts, NamesAndTargets) {
  // Two dots are unsafe only as a whole path segment, so "a/.." is refused while "..a/b" and
  // "a/b.." pass. A leading slash or a backslash is refused too, and the empty name is not treated
  // as unsafe.
  for (const auto& [name, unsafe] : std::vector<std::pair<std::string, bool>>{
           {"../x", true}, {"a/../b", true}, {"a/..", true}, {"/a", true}, {"a\\b", true}, {"..a/b", false},
           {"a/b..", false}, {"", false}, {"a/b", false}}) {
    EXPECT_EQ(e::eyp_is_unsafe_name(name), unsafe) << name;
  }
  // The store really holds an entry called "..", so the "%2E%2E" check below can't pass merely
  // because the decoded name is absent.
  const e::EypEntryStore store = store_of({{"a b.pdf", "1"}, {"x%20y", "2"}, {"..", "3"}});
  // The target is looked up as written first, then percent-decoded. The decoded name is used only
  // if it is safe and names an entry; otherwise the target comes back unchanged.
  EXPECT_EQ(e::eyp_resolve_target("a%20b.pdf", store), "a b.pdf");
  EXPECT_EQ(e::eyp_resolve_target("x%20y", store), "x%20y");  // exists literally: never decoded
  // An escape cut short is not decoded, and the target stays as written.
  EXPECT_EQ(e::eyp_resolve_target("a%2", store), "a%2");
  EXPECT_EQ(e::eyp_resolve_target("%2E%2E", store), "%2E%2E");  // decodes to an unsafe name
  EXPECT_EQ(e::eyp_resolve_target("c%20d", store), "c%20d");    // decoded name is no entry
  // The byte FF can't stand in UTF-8 text and no entry has such a name, so the escape is kept.
  EXPECT_EQ(e::eyp_resolve_target("a%FF", store), "a%FF");
  EXPECT_EQ(e::eyp_strip_leading_slash("//a/b"), "a/b");
  // The prefix is matched without regard to case and removed, and the rest is lower-cased. A type
  // without the prefix, as on the next line, is lower-cased whole.
  EXPECT_EQ(e::eyp_relationship_kind("HTTP://EYAZISMA.DPT/ILISKILER/UstVeri"), "ustveri");
  EXPECT_EQ(e::eyp_relationship_kind("İmza"), "i̇mza");  // root locale, never Turkish
  // The prefix includes its final slash: the bare prefix is accepted, and the same text without
  // the slash is not.
  EXPECT_TRUE(e::eyp_is_eyazisma_type("HTTP://EYAZISMA.DPT/ILISKILER/"));
  EXPECT_FALSE(e::eyp_is_eyazisma_type("http://eyazisma.dpt/iliskiler"));
  // The relationships part sits in a _rels folder beside its owner, with .rels added to the full
  // file name.
  EXPECT_EQ(e::eyp_rels_part_name("PaketOzeti/PaketOzeti.xml"), "PaketOzeti/_rels/PaketOzeti.xml.rels");
  EXPECT_EQ(e::eyp_rels_part_name("a.xml"), "_rels/a.xml.rels");
  // The extension is compared in lower case, and one that isn't known gives the general binary
  // type. A name without a dot is taken as the extension itself, which is why "xml" resolves. A
  // type passed by the caller wins over the name.
  EXPECT_EQ(e::eyp_mime_for_name("X.PDF", std::nullopt), "application/pdf");
  EXPECT_EQ(e::eyp_mime_for_name("a.tx", std::nullopt), "application/octet-stream");
  EXPECT_EQ(e::eyp_mime_for_name("xml", std::nullopt), "application/xml");
  EXPECT_EQ(e::eyp_mime_for_name("a.pdf", std::string("text/x")), "text/x");
}

// s.imz exists both at the root and under P/, so resolving against the wrong folder would find a
// real entry and show up as a wrong path.
TEST(EypParts, PartRelationshipTargets) {
  const e::EypEntryStore store = store_of({{"P/s.imz", "1"}, {"s.imz", "2"}, {"P/q/s.imz", "3"}});
  // The owning part is P/o.xml, so relative targets start from P/: "s.imz" becomes "P/s.imz",
  // "../s.imz" climbs to the root entry, and a leading slash starts at the root. A backslash
  // separates folders like a slash.
  const auto resolve = [&](const std::string& target) {
    const auto t = parse("<Relationships><Relationship Type=\"t\" Target=\"" + target + "\"/></Relationships>");
    return e::read_part_relationships(*t.root, "P/o.xml", store);
  };
  EXPECT_EQ(resolve("s.imz")->at(0).target, "P/s.imz");
  EXPECT_EQ(resolve("../s.imz")->at(0).target, "s.imz");
  EXPECT_EQ(resolve("/s.imz")->at(0).target, "s.imz");
  EXPECT_EQ(resolve("q\\s.imz")->at(0).target, "P/q/s.imz");
  // The first step up uses up P/ and the second would leave the package. The whole read fails
  // instead of stopping at the root, and the error carries the target as written.
  const auto above = resolve("../../s.imz");
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().code, e::kEypZipBomb);
  EXPECT_EQ(above.error().detail, "../../s.imz");
}

TEST(EypParts, MetadataRules) {
  // One document packs in many rules: odd case in the root name, blank and mixed text, repeated
  // elements, and attachment fields at the edge of what is accepted.
  const auto t = parse(
      "<u:USTVERI xmlns:u=\"urn:x-1\"><u:BelgeId>  </u:BelgeId><Konu>A<b>B</b>C</Konu>"
      "<AnaSdp><Ad>Ad yalnız</Ad></AnaSdp><Tarih>1</Tarih><Tarih>2</Tarih>"
      "<Olusturan><Kisi><IlkAdi>Ayşe</IlkAdi><Soyadi>Kara</Soyadi></Kisi><TCKN>T 12345678901 / 123456789012</TCKN>"
      "<IletisimBilgisi><Adres>yalnız adres</Adres></IletisimBilgisi></Olusturan>"
      "<Ekler><Ek><Tarih>9</Tarih><SiraNo>007</SiraNo><Tur>hrf</Tur><ImzaliMi>True</ImzaliMi>"
      "<Id EYazismaIdMi=\"1\">x</Id></Ek><Ek><SiraNo>4294967296</SiraNo></Ek><Ek><SiraNo>4294967295</SiraNo></Ek>"
      "<Ek><SiraNo>+7</SiraNo><DosyaAdi>d.pdf</DosyaAdi></Ek><Diger/></Ekler></u:USTVERI>");
  const auto m = e::read_ustveri(*t.root);
  ASSERT_TRUE(m);
  // The version is the number at the end of the root element's namespace, here "urn:x-1".
  EXPECT_EQ(m->surum, "1");
  EXPECT_EQ(m->belge_id, "");
  // The element's own text runs are joined first and nested text follows, so A<b>B</b>C gives
  // "ACB" and not "ABC".
  EXPECT_EQ(m->konu, "ACB");
  // AnaSdp without a Kod is dropped, even though it has a name.
  EXPECT_FALSE(m->sdp);
  // The last of the repeated top-level dates wins. The date inside the first Ek must not reach
  // this field.
  EXPECT_EQ(m->tarih, "2");
  // Kisi stands directly under Olusturan, with no GercekSahis around it, and is still read as a
  // person.
  const auto* g = std::get_if<e::EypGercekSahis>(&m->olusturan);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ad_soyad, "Ayşe Kara");
  // A run of exactly eleven digits keeps its first three and last two: 12345678901 becomes
  // 123******01. The twelve-digit run is left as it is, and so is the text around both.
  EXPECT_EQ(g->tckn, "T 123******01 / 123456789012");
  // An address alone is not enough to produce contact details.
  EXPECT_FALSE(g->iletisim);
  // Diger is skipped; only the four Ek elements count.
  ASSERT_EQ(m->ekler.size(), 4u);
  // Leading zeros are accepted, so "007" reads as 7.
  EXPECT_EQ(m->ekler[0].sira_no, 7u);
  // The lower-case "hrf" is not recognised as a type of its own and falls back to kEypEkDed.
  EXPECT_EQ(m->ekler[0].tur, e::kEypEkDed);
  // Flags are read strictly: "True" with a capital does not count as true, nor does "1" in the id
  // attribute.
  EXPECT_EQ(m->ekler[0].imzali_mi, false);
  EXPECT_FALSE(m->ekler[0].eyazisma_id_mi);
  // With neither Ad nor DosyaAdi the name falls back to "Ek"; the last attachment shows the file
  // name standing in for Ad.
  EXPECT_EQ(m->ekler[0].ad, "Ek");
  // 4294967296 is one more than 32 unsigned bits can hold. It is dropped rather than wrapped to 0,
  // while 4294967295 below is still accepted.
  EXPECT_FALSE(m->ekler[1].sira_no);
  EXPECT_EQ(m->ekler[2].sira_no, 4294967295u);
  // A sign is not accepted, even before a number that would fit.
  EXPECT_FALSE(m->ekler[3].sira_no);
  EXPECT_EQ(m->ekler[3].ad, "d.pdf");

  // Letter case in the root name is forgiven, extra characters are not.
  const auto other = parse("<Ustveri2 xmlns=\"urn:x-1\"/>");
  const auto refused = e::read_ustveri(*other.root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, e::kEypMissingUstveri);
  // The default namespace ends in 1 but the root's own prefix is bound to the one ending in 2, so
  // a reader that took the default would report the wrong version.
  const auto v2 = parse("<a:Ustveri xmlns=\"urn:x-1\" xmlns:a=\"urn:x-2\"><AnaSdp><Kod>1</Kod></AnaSdp>"
                        "<Olusturan><KurumKurulus><Adi>K</Adi></KurumKurulus><GercekSahis/></Olusturan></a:Ustveri>");
  const auto m2 = e::read_ustveri(*v2.root);
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->surum, "2");
  ASSERT_TRUE(m2->sdp);
  // Kod without Ad is kept with an empty name, the reverse of the case above.
  EXPECT_EQ(m2->sdp->ad, "");
  // Both an institution and a person are given, and the institution is taken.
  EXPECT_TRUE(std::holds_alternative<e::EypKurumKurulus>(m2->olusturan));

  const auto n = parse("<NihaiUstveri><Zozo><Makam>Valilik</Makam><Aciklama> not </Aciklama></Zozo>"
                       "<Zozo><Imzalayan><Kisi><OnEk>Dr.</OnEk><IlkAdi>Can</IlkAdi></Kisi><Gorev>Vali</Gorev>"
                       "</Imzalayan></Zozo></NihaiUstveri>");
  const auto info = e::read_nihai_ustveri(*n.root);
  ASSERT_EQ(info.imzalar.size(), 2u);
  EXPECT_EQ(info.imzalar[0].ad_soyad, "");
  // With no Gorev of the signer's own, Makam fills the title.
  EXPECT_EQ(info.imzalar[0].gorev, "Valilik");
  EXPECT_EQ(info.imzalar[0].aciklama, "not");
  // Only the name parts that are present are joined, so a missing Soyadi leaves no trailing space.
  EXPECT_EQ(info.imzalar[1].ad_soyad, "Dr. Can");
  EXPECT_EQ(info.imzalar[1].gorev, "Vali");
}

}  // namespace

// The folders a manifest need not list are passed over only for what belongs in them; anything else there is
// uncovered.
TEST(EypParts, ExemptFoldersHoldOnlyWhatBelongsThere) {
  const std::string prefix = te::kTypePrefix;
  // Several folders hold one entry that belongs there and one that doesn't, such as core.xml
  // beside guncelleme.xml. Both manifests are empty, so whatever is absent from the uncovered
  // lists was exempted, not referenced.
  const e::EypEntryStore store = store_of({
      {"_rels/.rels", "r"},
      {"PaketOzeti/PaketOzeti.xml", "<PaketOzeti/>"},
      {"PaketOzeti/baska.xml", "x"},
      {"NihaiOzet/NihaiOzet.xml", "<NihaiOzet/>"},
      {"Ekler/_rels/a.pdf.rels", "<Relationships/>"},
      {"Ekler/_rels/gizli.pdf", "x"},
      {"docProps/core.xml", "<coreProperties/>"},
      {"docProps/guncelleme.xml", "x"},
      {"ImzasizEkler/not.pdf", "x"},
      {"ImzasizEkler/sonradan.pdf", "x"},
      {"Muhur/muhur.imz", "x"},
      {"Muhur/ikinci.imz", "x"},
      {"ParafOzeti/paraf.imz", "x"},
      {"[Content_Types].xml", "x"},
  });
  // A relationship alone doesn't exempt a file: docProps/guncelleme.xml is named by r7 and is
  // still reported, while the core-properties type exempts docProps/core.xml.
  const std::vector<e::EypRelationship> rels = {
      {prefix + "PaketOzeti", "PaketOzeti/PaketOzeti.xml", "r1"},
      {prefix + "NihaiOzet", "NihaiOzet/NihaiOzet.xml", "r2"},
      {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties", "docProps/core.xml", "r3"},
      {prefix + "ImzasizEk", "ImzasizEkler/not.pdf", "r4"},
      {prefix + "MuhurCades", "Muhur/muhur.imz", "r5"},
      {prefix + "ParafImzaCades", "ParafOzeti/paraf.imz", "r6"},
      {prefix + "GuncellemeBilgisi", "docProps/guncelleme.xml", "r7"},
  };
  std::vector<e::EypWarning> warnings;
  const auto manifests = e::eyp_check_manifests(store, rels, "2", false, warnings);
  ASSERT_TRUE(manifests);
  // Muhur/ikinci.imz has no relationship, yet it is not reported here: the package manifest passes
  // over the seal folder and the paraf folder.
  EXPECT_EQ((*manifests)[0].kapsanmayan,
            (std::vector<std::string>{"PaketOzeti/baska.xml", "Ekler/_rels/gizli.pdf", "docProps/guncelleme.xml",
                                      "ImzasizEkler/sonradan.pdf"}));
  // The seal's manifest also lists a second file beside the seal and a paraf kept in the paraf folder.
  EXPECT_EQ((*manifests)[1].kapsanmayan,
            (std::vector<std::string>{"PaketOzeti/baska.xml", "Ekler/_rels/gizli.pdf", "docProps/guncelleme.xml",
                                      "ImzasizEkler/sonradan.pdf", "Muhur/ikinci.imz", "ParafOzeti/paraf.imz"}));
}
