// Packages made by the e-Yazışma fixture and then changed where no signature reaches (relationships, files
// added after the seal): each change that gives a role to a part the signatures do not bind to it must keep
// the package from "Geçerli", with the reason in the note and the warning the page lists, and the page's view
// must say it. Untouched packages stay valid.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "eyp_fixture.h"
#include "verify/eyp/verdict.h"
#include "verify/eyp/view_json.h"

namespace {

namespace e = dravik_qes_core::verify::eyp;
namespace v = dravik_qes_core::verify;
namespace te = dravik_test::eyp;
using nlohmann::json;

// Packages are checked against the real clock, so the fixture's certificates have to be valid at
// the moment the test runs.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Returns the first match, and an empty target matches whatever the relationship points to. The
// pointer leads into p.rels, so it must not be kept across adding or removing a relationship. No
// match gives nullptr.
te::Rel* rel_to(te::Package& p, const std::string& kind, const std::string& target = "") {
  for (auto& r : p.rels) {
    if (r.kind == kind && (target.empty() || r.target == target)) return &r;
  }
  return nullptr;
}

// Changes only the first relationship of the kind and keeps its id. ASSERT_ leaves just this
// helper: the failure is recorded and the caller carries on.
void retarget(te::Package& p, const std::string& kind, const std::string& target) {
  te::Rel* r = rel_to(p, kind);
  ASSERT_NE(r, nullptr) << kind;
  r->target = target;
}

// Position matters: in case 6a the relationship put in front supplies the first cover letter the
// view shows, ahead of the genuine one.
void rel_first(te::Package& p, const std::string& kind, const std::string& target, const std::string& id = "") {
  p.rels.insert(p.rels.begin(), te::Rel{kind, target, id});
}

// A missing key, a null and a value that isn't text all read as empty, so a warning without a
// detail can be expected with "".
std::string text_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Both the code and the detail must match exactly. The view has to contain package.uyarilar, since
// a const json object can't be indexed by a key it lacks.
bool has_warning(const json& view, const std::string& code, const std::string& detail) {
  for (const auto& w : view["package"]["uyarilar"]) {
    if (w["kod"] == code && text_of(w, "detay") == detail) return true;
  }
  return false;
}

// Joins the warnings as "code=detail; " for failure messages. The main loop also searches this
// text for uncovered entries.
std::string warnings_of(const json& view) {
  std::string out;
  for (const auto& w : view["package"]["uyarilar"]) out += w["kod"].get<std::string>() + "=" + text_of(w, "detay") + "; ";
  return out;
}

// Reads only the first paraf signature. An empty result means there is no paraf or it has no
// signatures, which can't be confused with a verdict.
std::string paraf_verdict(const json& view) {
  if (view["paraf"].is_null() || view["paraf"]["signatures"].empty()) return "";
  return view["paraf"]["signatures"][0]["verdict"].get<std::string>();
}

// A signed attachment whose file name is the cover letter's.
void letter_named_attachment(te::Package& p) {
  // The metadata is written again so that it declares ek2 beside ek1. The relationship id below,
  // "IdEk_" and the attachment's id, ties the file to that declaration.
  p.put("Ustveri/Ustveri.xml", te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                                                te::Fixture::ek_xml("ek2", "yazi.pdf")));
  p.put("Ekler/yazi.pdf", "%PDF-1.7\n% baska bir yazi\n");
  p.rel("Ek", "Ekler/yazi.pdf", "IdEk_ek2");
}

// A signed XML attachment that reads as metadata with another subject.
void metadata_like_attachment(te::Package& p) {
  p.put("Ustveri/Ustveri.xml", te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                                                te::Fixture::ek_xml("ek2", "bilgi.xml")));
  std::string fake = te::Fixture::ustveri(false, "");
  // The subject must occur in the fixture's metadata: if it didn't, find would return npos and
  // replace would throw. The length comes from the same literal because the Turkish letters take
  // more than one byte each.
  fake.replace(fake.find("Toplantı çağrısı"), std::string("Toplantı çağrısı").size(), "Sahte konu");
  p.put("Ekler/bilgi.xml", fake);
  p.rel("Ek", "Ekler/bilgi.xml", "IdEk_ek2");
}

// Two signed attachments known only by their ids and names, no file names.
void unnamed_attachments(te::Package& p) {
  p.put("Ustveri/Ustveri.xml",
        te::Fixture::ustveri(false, "<Ek><Id>ek1</Id><Ad>Rapor</Ad><Tur>DED</Tur><ImzaliMi>true</ImzaliMi></Ek>"
                                    "<Ek><Id>ek2</Id><Ad>Karar</Ad><Tur>DED</Tur><ImzaliMi>true</ImzaliMi></Ek>"));
  // The fixture's own attachment goes, as the metadata above no longer names its file.
  p.remove("Ekler/ek1.pdf");
  // This has to come before the new relationships are added, as they are of the same kind and
  // would be dropped with the old ones.
  p.drop_rels("Ek");
  p.put("Ekler/rapor.pdf", "%PDF-1.7\n% rapor\n");
  p.put("Ekler/karar.pdf", "%PDF-1.7\n% karar\n");
  // With no DosyaAdi in the metadata, these ids are the only link between a declared attachment
  // and its file, and relationships are not signed. Case 8b makes use of that.
  p.rel("Ek", "Ekler/rapor.pdf", "IdEk_ek1");
  p.rel("Ek", "Ekler/karar.pdf", "IdEk_ek2");
}

// Its subject differs from the fixture's "Toplantı çağrısı", so a test can tell which document the
// shown subject came from.
const char* kGuncelleme = "<Guncelleme><Konu>Yeni konu</Konu><Karar>Eski yazı iptal edildi</Karar></Guncelleme>";

// One change to a package and what must be seen afterwards. A check left as nullptr is skipped by
// the loop.
struct Case {
  const char* name;
  // Fills the build hooks rather than changing a package directly. What is put in through content
  // ends up signed, while finish runs after the seal; after_paket and after_paraf act between
  // those stages. The fixture is passed in for cases that must sign something late.
  std::function<void(te::Fixture&, te::Options&)> make;
  std::vector<std::pair<std::string, std::string>> warnings;  // each must be in the view's list
  std::string remark;                                          // must be in the note
  std::function<void(const json&)> view_check;                 // what else the page would show
};

// The cases are only described in the table. The loop after it builds each package, runs the
// hooks, verifies the bytes and compares both the result and its view.
TEST(EypRoles, EachReassignmentKeepsThePackageFromValid) {
  te::Fixture f;
  // A complete valid package, kept as bytes for use as an attachment. Case 1b captures it by
  // reference, and its hook runs in the loop below, so the string must live as long as the table.
  const std::string inner_valid = [&] { return f.build().zip(f.dir.path()); }();
  const std::vector<Case> cases = {
      {"1a update relationships added over an ordinary package",
       [](te::Fixture&, te::Options& o) {
         // Both relationships arrive after signing, so they make an ordinary package look like an
         // update. Ekler/ek1.pdf then has two roles, attachment and original package, which gives
         // the conflict warning.
         o.finish = [](te::Package& p) {
           p.put("docProps/guncelleme.xml", kGuncelleme);
           p.rel("GuncellemeBilgisi", "docProps/guncelleme.xml");
           p.rel("OrijinalPaket", "Ekler/ek1.pdf");
         };
       },
       {{"GUNCELLEME_KAPSAM_DISI", "docProps/guncelleme.xml"}, {"ROL_UYUSMUYOR", "Ustveri/Ustveri.xml"},
        {"ROL_CAKISMASI", "Ekler/ek1.pdf"}},
       "Güncelleme bilgisi mühür kapsamında değil.",
       [](const json& view) {
         // ASSERT_ ends only this lambda, which is enough to keep the next line from reading a key
         // that isn't there.
         ASSERT_TRUE(view["package"].contains("guncelleme"));
         EXPECT_EQ(view["package"]["guncelleme"]["path"], "docProps/guncelleme.xml");
         // The added file in the property folder is no longer passed over as belonging there.
         bool listed = false;
         // The file may be reported by either manifest, so the lists of all of them are searched.
         for (const auto& m : view["package"]["ozet"]) {
           for (const auto& u : m["kapsanmayan"]) listed = listed || u == "docProps/guncelleme.xml";
         }
         EXPECT_TRUE(listed);
       }},
      {"1b update whose base is a signed attached package",
       [&](te::Fixture&, te::Options& o) {
         // The inner package is declared and added before signing, so the outer signatures cover
         // its bytes, but only as an attachment.
         o.content = [&](te::Package& p) {
           p.put("Ustveri/Ustveri.xml", te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                                                         te::Fixture::ek_xml("ic", "ic.eyp")));
           p.put("Ekler/ic.eyp", inner_valid);
           p.rel("Ek", "Ekler/ic.eyp", "IdEk_ic");
         };
         // The base named here is covered and its own signatures hold, so neither check can raise
         // the alarm. What remains is that its signed role is attachment, not original package.
         o.finish = [](te::Package& p) {
           p.put("docProps/guncelleme.xml", kGuncelleme);
           p.rel("GuncellemeBilgisi", "docProps/guncelleme.xml");
           p.rel("OrijinalPaket", "Ekler/ic.eyp");
         };
       },
       {{"GUNCELLEME_KAPSAM_DISI", "docProps/guncelleme.xml"}, {"ROL_CAKISMASI", "Ekler/ic.eyp"},
        {"ROL_UYUSMUYOR", "Ustveri/Ustveri.xml"}},
       "Paketin bir bileşeni birden çok ilişkiyle gösteriliyor; hangi rolde imzalandığı belirsiz.",
       [](const json& view) { EXPECT_EQ(view["package"]["ekler"][0]["ad"], "Orijinal paket"); }},
      {"2a paraf added after the seal under Paraflar/",
       [](te::Fixture& fx, te::Options& o) {
         // The order matters. References are collected before the paraf manifest exists, so it
         // doesn't list itself, and the manifest must be stored before its bytes are fetched for
         // signing. The signature is therefore sound, and only its absence from the seal's
         // manifest gives it away.
         o.finish = [&fx](te::Package& p) {
           p.put("ParafOzeti/ParafOzeti.xml", te::manifest_xml("ParafOzeti", te::Fixture::refs_for(p, false, {"sha256"})));
           p.rel("ParafOzeti", "ParafOzeti/ParafOzeti.xml");
           p.put("Paraflar/paraf.imz", fx.sign(*p.find("ParafOzeti/ParafOzeti.xml"), std::nullopt));
           p.rel("ParafImzaCades", "Paraflar/paraf.imz");
         };
       },
       {{"PARAF_KAPSAM_DISI", "Paraflar/paraf.imz"}, {"KAPSANMAYAN_ENTRY", "Paraflar/paraf.imz"}},
       "Paraf, kurum mührünün kapsamında değil.",
       [](const json& view) { EXPECT_EQ(paraf_verdict(view), "DOGRULANAMADI"); }},
      {"2b paraf added after the seal under ParafOzeti/",
       [](te::Fixture& fx, te::Options& o) {
         // Same steps as 2a, with the signature kept in the paraf folder. The package manifest
         // passes over that folder, so only the seal's manifest can report the file.
         o.finish = [&fx](te::Package& p) {
           p.put("ParafOzeti/ParafOzeti.xml", te::manifest_xml("ParafOzeti", te::Fixture::refs_for(p, false, {"sha256"})));
           p.rel("ParafOzeti", "ParafOzeti/ParafOzeti.xml");
           p.put("ParafOzeti/paraf.imz", fx.sign(*p.find("ParafOzeti/ParafOzeti.xml"), std::nullopt));
           p.rel("ParafImzaCades", "ParafOzeti/paraf.imz");
         };
       },
       {{"PARAF_KAPSAM_DISI", "ParafOzeti/paraf.imz"}},
       "Paraf, kurum mührünün kapsamında değil.",
       [](const json& view) {
         EXPECT_EQ(paraf_verdict(view), "DOGRULANAMADI");
         // Position 1 is the seal's manifest.
         EXPECT_NE(view["package"]["ozet"][1]["kapsanmayan"].dump().find("ParafOzeti/paraf.imz"), std::string::npos);
       }},
      {"3 paraf over another version of the cover letter",
       [](te::Fixture&, te::Options& o) {
         o.paraf = true;
         // The package manifest already holds the final letter's digest when the draft takes its
         // place, so the paraf manifest is made over the draft.
         o.after_paket = [](te::Package& p) { p.put("UstYazi/yazi.pdf", "%PDF-1.7\n% taslak\n"); };
         // The final letter returns before the seal. Its bytes must equal the fixture's letter
         // exactly, or the package manifest would fail as well and the case would no longer
         // isolate the paraf.
         o.after_paraf = [](te::Package& p) { p.put("UstYazi/yazi.pdf", "%PDF-1.7\n% ust yazi\n"); };
       },
       {},
       "Paraf imzası geçersiz.",
       [](const json& view) {
         EXPECT_EQ(paraf_verdict(view), "GECERSIZ");
         EXPECT_NE(text_of(view["paraf"]["signatures"][0], "note").find("Paraf özetindeki bir bileşenin özeti uyuşmuyor"),
                   std::string::npos);
         // The letter's own signatures still hold: the package is not invalid on the paraf's account.
         EXPECT_EQ(view["verdict"], "INDETERMINATE");
       }},
      {"4 document signature and paraf swapped",
       [](te::Fixture&, te::Options& o) {
         o.paraf = true;
         // Four exchanges turn the two signature and manifest pairs around. Each signature still
         // matches the manifest it was made over, so checking signatures alone would not notice.
         // No temporary target is needed, because retarget searches by kind and the four kinds
         // differ.
         o.finish = [](te::Package& p) {
           retarget(p, "ImzaCades", "Paraflar/paraf.imz");
           retarget(p, "ParafImzaCades", "Imzalar/imza.imz");
           retarget(p, "PaketOzeti", "ParafOzeti/ParafOzeti.xml");
           retarget(p, "ParafOzeti", "PaketOzeti/PaketOzeti.xml");
         };
       },
       {{"ROL_UYUSMUYOR", "ParafOzeti/ParafOzeti.xml"}, {"ROL_UYUSMUYOR", "PaketOzeti/PaketOzeti.xml"}},
       "Bir bileşenin paketteki rolü imzalı veriyle uyuşmuyor.",
       [](const json& view) {
         // The view shows the file now used as the document signature, which is really the
         // paraf's.
         EXPECT_EQ(view["package"]["zozoDosyalari"][0]["imzPath"], "Paraflar/paraf.imz");
         EXPECT_NE(paraf_verdict(view), "GECERLI");
       }},
      {"5 a file the seal's manifest does not list",
       [](te::Fixture&, te::Options& o) {
         // The content is no signature and no relationship names it. The package manifest passes
         // over the signature folder, so the finding comes from the seal's manifest.
         o.finish = [](te::Package& p) { p.put("Imzalar/ikinci.imz", "sonradan"); };
       },
       {{"KAPSANMAYAN_ENTRY", "Imzalar/ikinci.imz"}},
       "özetlerin kapsamadığı dosya var",
       [](const json& view) { EXPECT_EQ(view["package"]["ozet"][1]["kapsanmayan"], json::array({"Imzalar/ikinci.imz"})); }},
      {"5b a file in an exempt folder that does not belong there",
       [](te::Fixture&, te::Options& o) {
         // NihaiOzet/ is exempt for the manifest it holds, not for other files put beside it.
         o.finish = [](te::Package& p) { p.put("NihaiOzet/ek.pdf", "%PDF-1.7 sonradan"); };
       },
       {{"KAPSANMAYAN_ENTRY", "NihaiOzet/ek.pdf"}},
       "özetlerin kapsamadığı dosya var",
       nullptr},
      {"6a a first cover-letter relationship to a signed attachment of the same name",
       [](te::Fixture&, te::Options& o) {
         // The attachment is signed and shares the letter's file name, so neither its digest nor
         // its name shows that it isn't the letter.
         o.content = letter_named_attachment;
         // The genuine relationship stays in second place. That gives the warning about several
         // cover letters, which carries no detail, and the attachment now has two roles.
         o.finish = [](te::Package& p) { rel_first(p, "UstYazi", "Ekler/yazi.pdf"); };
       },
       {{"COKLU_USTYAZI", ""}, {"ROL_CAKISMASI", "Ekler/yazi.pdf"}, {"USTYAZI_KAPSAM_DISI", "Ekler/yazi.pdf"}},
       "Gösterilen üst yazı imza kapsamında değil.",
       [](const json& view) { EXPECT_EQ(view["package"]["ustYazi"][0]["path"], "Ekler/yazi.pdf"); }},
      {"6b the only cover-letter relationship repointed",
       [](te::Fixture&, te::Options& o) {
         o.content = letter_named_attachment;
         // Here nothing points to the genuine letter any more. There is only one cover-letter
         // relationship, so the signed part left without a role is what reveals the change.
         o.finish = [](te::Package& p) { retarget(p, "UstYazi", "Ekler/yazi.pdf"); };
       },
       {{"USTYAZI_KAPSAM_DISI", "Ekler/yazi.pdf"}, {"ROLSUZ_IMZALI_BILESEN", "UstYazi/yazi.pdf"}},
       "İmzalanan bir bileşeni paketteki hiçbir ilişki göstermiyor.",
       [](const json& view) { EXPECT_EQ(view["package"]["ekler"][1].value("kapsamDisi", false), true); }},
      {"7 a signed attachment pointed at an unsigned attachment's file",
       [](te::Fixture&, te::Options& o) {
         // The second attachment is declared unsigned but claims the same file name as the signed
         // one, so matching by name alone would accept either file for ek1.
         o.content = [](te::Package& p) {
           p.put("Ustveri/Ustveri.xml",
                 te::Fixture::ustveri(false, te::Fixture::ek_xml("ek1", "ek1.pdf") +
                                                 "<Ek><Id>ek2</Id><DosyaAdi>ek1.pdf</DosyaAdi><Ad>Not</Ad><Tur>DED</Tur>"
                                                 "<ImzaliMi>false</ImzaliMi></Ek>"));
         };
         // The unsigned file gets its own proper relationship first, then the signed attachment's
         // is moved onto it. Two declared attachments end up on one file, which gives the role
         // conflict.
         o.finish = [](te::Package& p) {
           p.put("ImzasizEkler/ek1.pdf", "%PDF-1.7\n% imzasiz\n");
           p.rel("Ek", "ImzasizEkler/ek1.pdf", "IdEk_ek2");
           // Looked up by target as well as kind, since the relationship added just above is also
           // an Ek.
           rel_to(p, "Ek", "Ekler/ek1.pdf")->target = "ImzasizEkler/ek1.pdf";
         };
       },
       {{"EK_KAPSAM_DISI", "ImzasizEkler/ek1.pdf"}, {"ROL_CAKISMASI", "ImzasizEkler/ek1.pdf"}},
       "Bir ek imza kapsamında değil.",
       [](const json& view) {
         // The first attachment in the view is the one declared as signed, now showing the
         // unsigned file and marked as out of scope.
         EXPECT_EQ(view["package"]["ekler"][0]["path"], "ImzasizEkler/ek1.pdf");
         EXPECT_EQ(view["package"]["ekler"][0].value("kapsamDisi", false), true);
       }},
      {"8a an undeclared attachment from a signed part",
       [](te::Fixture&, te::Options& o) {
         // Added before signing, so the file is covered, but the signed metadata never mentions
         // it.
         o.content = [](te::Package& p) { p.put("Ekler/gizli.pdf", "%PDF-1.7\n% imzali ama bildirilmemis\n"); };
         // The id follows the usual pattern, yet the metadata has no attachment "gizli" for it to
         // match.
         o.finish = [](te::Package& p) { p.rel("Ek", "Ekler/gizli.pdf", "IdEk_gizli"); };
       },
       {{"EK_USTVERIDE_YOK", "Ekler/gizli.pdf"}},
       "İmzalı üstveride adı geçmeyen bir ek gösteriliyor.",
       [](const json& view) {
         // The undeclared file is still shown, after the declared one, and marked instead of
         // hidden.
         EXPECT_EQ(view["package"]["ekler"][1]["path"], "Ekler/gizli.pdf");
         EXPECT_EQ(view["package"]["ekler"][1].value("kapsamDisi", false), true);
       }},
      {"8b two signed attachments without file names swapped",
       [](te::Fixture&, te::Options& o) {
         o.content = unnamed_attachments;
         // Both relationships are of kind Ek and are found by target, so the swap goes through a
         // spare name: rapor becomes x, karar becomes rapor, x becomes karar. Without it, two
         // relationships would share a target halfway and the last lookup could pick the wrong
         // one.
         o.finish = [](te::Package& p) {
           rel_to(p, "Ek", "Ekler/rapor.pdf")->target = "Ekler/x";
           rel_to(p, "Ek", "Ekler/karar.pdf")->target = "Ekler/rapor.pdf";
           rel_to(p, "Ek", "Ekler/x")->target = "Ekler/karar.pdf";
         };
       },
       {{"EK_BAGI_IMZASIZ", "Ekler/karar.pdf"}, {"EK_BAGI_IMZASIZ", "Ekler/rapor.pdf"}},
       "Bir ekin hangi dosya olduğu imzalı üstveride belirtilmemiş.",
       [](const json& view) {
         // The name comes from the signed metadata and the path from the unsigned relationship, so
         // "Rapor" is now shown with the other file.
         EXPECT_EQ(view["package"]["ekler"][0]["ad"], "Rapor");
         EXPECT_EQ(view["package"]["ekler"][0]["path"], "Ekler/karar.pdf");
         EXPECT_EQ(view["package"]["ekler"][0].value("kapsamDisi", false), true);
       }},
      {"8b' the same attachments untouched: nothing signed names their files either",
       [](te::Fixture&, te::Options& o) { o.content = unnamed_attachments; },
       {{"EK_BAGI_IMZASIZ", "Ekler/rapor.pdf"}},
       "Bir ekin hangi dosya olduğu imzalı üstveride belirtilmemiş.",
       nullptr},
      {"8c metadata taken from a signed XML attachment",
       [](te::Fixture&, te::Options& o) {
         o.content = metadata_like_attachment;
         // The attachment keeps its own Ek relationship and so has two roles, while the genuine
         // metadata is left with none.
         o.finish = [](te::Package& p) { retarget(p, "UstVeri", "Ekler/bilgi.xml"); };
       },
       {{"ROL_CAKISMASI", "Ekler/bilgi.xml"}, {"ROLSUZ_IMZALI_BILESEN", "Ustveri/Ustveri.xml"}},
       "İmzalanan bir bileşeni paketteki hiçbir ilişki göstermiyor.",
       [](const json& view) { EXPECT_EQ(view["package"]["konu"], "Sahte konu"); }},
      {"8c' metadata taken from a signed XML attachment whose own relationship is dropped",
       [](te::Fixture&, te::Options& o) {
         o.content = metadata_like_attachment;
         // Dropping the Ek relationship removes the double role seen in 8c. The genuine metadata
         // part, signed but without a role, must be enough to keep the package from valid.
         o.finish = [](te::Package& p) {
           retarget(p, "UstVeri", "Ekler/bilgi.xml");
           std::erase_if(p.rels, [](const te::Rel& r) { return r.target == "Ekler/bilgi.xml" && r.kind == "Ek"; });
         };
       },
       {{"ROLSUZ_IMZALI_BILESEN", "Ustveri/Ustveri.xml"}},
       "İmzalanan bir bileşeni paketteki hiçbir ilişki göstermiyor.",
       nullptr},
      {"a second signer-information part",
       [](te::Fixture&, te::Options& o) {
         // A copy of the signer information with another first name, added before signing so that
         // its digest holds.
         o.content = [](te::Package& p) {
           std::string other = te::Fixture::nihai_ustveri();
           other.replace(other.find("Ali"), 3, "Başka");
           p.put("Ekler/imzaci.xml", other);
         };
         // Placed in front of the genuine relationship. The warning names the relationship kind in
         // lower case, not a path.
         o.finish = [](te::Package& p) { rel_first(p, "NihaiUstveri", "Ekler/imzaci.xml"); };
       },
       {{"COKLU_ROL", "nihaiustveri"}},
       "Pakette tek olması gereken bir bileşen için birden çok ilişki var.",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New options for each case, so that no hook is carried over from the case before.
    te::Options o;
    c.make(f, o);
    const te::Package p = f.build(o);
    const std::string zip = p.zip(f.dir.path());
    // The fixture's own root is the only trust anchor passed in.
    const auto s = e::verify_eyp_bytes(zip, {f.pki.root_der}, now());
    ASSERT_TRUE(s) << s.error().message;
    // Either remaining result will do here, invalid or indeterminate; cases that need a particular
    // one check it in view_check.
    EXPECT_NE(s->verdict, v::SimpleVerdict::Valid) << s->note;
    const json view = e::package_summary_value(*s);
    EXPECT_NE(view["verdict"], "VALID");
    EXPECT_NE(view["note"].get<std::string>().find(c.remark), std::string::npos) << view["note"];
    // The note must name the same combined result as the verdict, so the two can't drift apart.
    EXPECT_NE(view["note"].get<std::string>().find("Bileşik sonuç: " + std::string(s->verdict == v::SimpleVerdict::Invalid
                                                                                        ? "Geçersiz"
                                                                                        : "Doğrulanamadı")),
              std::string::npos);
    // For uncovered entries the code and the path are searched separately in the joined text, so
    // the detail may hold more than this one path. Other warnings must match exactly.
    for (const auto& [code, detail] : c.warnings) {
      const bool listed = code == "KAPSANMAYAN_ENTRY"
                              ? warnings_of(view).find(code + "=") != std::string::npos &&
                                    warnings_of(view).find(detail) != std::string::npos
                              : has_warning(view, code, detail);
      EXPECT_TRUE(listed) << code << "=" << detail << " in " << warnings_of(view);
    }
    // Calling an empty std::function throws, and some cases have no view check.
    if (c.view_check) c.view_check(view);
  }
}

// The counterpart to the test above: the fixture's packages give no warnings by themselves, so the
// ones expected there come from the changes made.
TEST(EypRoles, UntouchedPackagesStayValid) {
  te::Fixture f;
  te::Options plain, with_paraf;
  with_paraf.paraf = true;
  for (const te::Options* o : {&plain, &with_paraf}) {
    const auto s = e::verify_eyp_bytes(f.build(*o).zip(f.dir.path()), {f.pki.root_der}, now());
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->verdict, v::SimpleVerdict::Valid) << s->note;
    EXPECT_TRUE(s->package.uyarilar.empty());
    // Only the second package has a paraf to check. Its verdict is tested separately because the
    // package verdict alone doesn't show that the paraf passed.
    if (o->paraf) {
      ASSERT_TRUE(s->paraf);
      EXPECT_EQ(v::worst_top_level_verdict(s->paraf->signatures), v::VerdictTr::Gecerli);
    }
  }
}

// An update package as its producer makes it: update information and the base package under both
// signatures. It stands only while the base package's own signatures pass.
TEST(EypRoles, UpdatePackageStandsOnItsBasePackagesSignatures) {
  te::Fixture f;
  // Leaves the base package without its institutional seal, so it can't pass on its own.
  te::Options no_seal;
  no_seal.seal = false;
  struct Row {
    const char* name;
    // The finished base package as bytes, ready to be stored as a part of the update.
    std::string base;
    bool valid;
  };
  const Row rows[] = {
      {"base package valid", f.build().zip(f.dir.path()), true},
      {"base package without its seal", f.build(no_seal).zip(f.dir.path()), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    te::Options o;
    o.content = [&](te::Package& p) {
      // Starts again from an empty package, so that the letter, metadata and attachment of the
      // ordinary fixture are gone. This runs in content, before signing, so the update parts are
      // covered in their proper roles, unlike in cases 1a and 1b.
      p = te::Package{};
      p.put("Guncelleme/bilgi.xml", kGuncelleme);
      p.put("OrijinalPaket/asil.eyp", row.base);
      p.put("NihaiUstveri/NihaiUstveri.xml", te::Fixture::nihai_ustveri());
      p.rel("GuncellemeBilgisi", "Guncelleme/bilgi.xml");
      p.rel("OrijinalPaket", "OrijinalPaket/asil.eyp");
      p.rel("NihaiUstveri", "NihaiUstveri/NihaiUstveri.xml");
    };
    const auto s = e::verify_eyp_bytes(f.build(o).zip(f.dir.path()), {f.pki.root_der}, now());
    ASSERT_TRUE(s) << s.error().message;
    const json view = e::package_summary_value(*s);
    // The update information says "Yeni konu"; the subject is still read from the base package,
    // even in the row where that package doesn't pass.
    EXPECT_EQ(view["package"]["konu"], "Toplantı çağrısı");  // the base package's subject
    // Compares two booleans, so a valid result for the unsealed base fails just as a refusal of
    // the sound one does.
    EXPECT_EQ(s->verdict == v::SimpleVerdict::Valid, row.valid) << s->note << " " << warnings_of(view);
    // The warning must appear exactly when the base fails, and must be absent for a valid base.
    EXPECT_EQ(has_warning(view, "ORIJINAL_PAKET_DOGRULANAMADI", "OrijinalPaket/asil.eyp"), !row.valid) << warnings_of(view);
    if (!row.valid) {
      EXPECT_NE(s->note.find("Güncellenen orijinal paketin kendi imzaları geçerli değil ya da doğrulanamadı."),
                std::string::npos);
    }
  }
}

}  // namespace

namespace {

// The paraf's own report follows the digests of the manifest it signs: a part it lists that is gone leaves it
// unverifiable (and, like any paraf that is not invalid, outside the package verdict); a differing digest
// fails it; an untouched one passes.
TEST(EypRoles, ParafReportFollowsItsManifest) {
  te::Fixture f;
  // The paraf's verdict and the package's are stated separately because they can differ, as in the
  // row with a part gone.
  struct Row {
    const char* name;
    std::function<void(te::Options&)> make;
    v::VerdictTr paraf;
    v::SimpleVerdict package;
  };
  // In the second row the draft is added after the package manifest and removed after the paraf's,
  // so only the paraf manifest lists it. In the third, ek1.pdf gets one more byte after both
  // manifests were made, so the package manifest's digest fails as well and the package is invalid
  // in its own right.
  const Row rows[] = {
      {"untouched", [](te::Options&) {}, v::VerdictTr::Gecerli, v::SimpleVerdict::Valid},
      {"a listed part gone",
       [](te::Options& o) {
         o.after_paket = [](te::Package& p) { p.put("Ekler/taslak.pdf", "%PDF-1.7\n% taslak\n"); };
         o.after_paraf = [](te::Package& p) { p.remove("Ekler/taslak.pdf"); };
       },
       v::VerdictTr::Dogrulanamadi, v::SimpleVerdict::Valid},
      {"a listed part changed",
       [](te::Options& o) { o.after_paraf = [](te::Package& p) { *p.find("Ekler/ek1.pdf") += " "; }; },
       v::VerdictTr::Gecersiz, v::SimpleVerdict::Invalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    te::Options o;
    // Set before make runs, as the rows only add hooks and rely on the paraf being built.
    o.paraf = true;
    row.make(o);
    const auto s = e::verify_eyp_bytes(f.build(o).zip(f.dir.path()), {f.pki.root_der}, now());
    ASSERT_TRUE(s) << s.error().message;
    // Stops here if no paraf was reported, because the next line reads through it.
    ASSERT_TRUE(s->paraf);
    EXPECT_EQ(v::worst_top_level_verdict(s->paraf->signatures), row.paraf) << s->note;
    EXPECT_EQ(s->verdict, row.package) << s->note;
  }
}

}  // namespace
