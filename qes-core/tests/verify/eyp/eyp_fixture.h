// e-Yazışma packages made by the tests: parts written from the package layout, digests by
// `openssl dgst -binary` in Base64, signature files by `openssl cms -sign -cades -binary` detached over their
// manifest (or by OpenSSL's CMS functions for the ESS variants), archives by python3's zipfile.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cms/openssl_cms.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "verify/udf/udf_cms_variants.h"
#include "verify/udf/udf_fixture.h"

namespace dravik_test::eyp {

// rels_xml() writes this before each Rel::kind, so tests give only the last part of the type, such
// as UstVeri.
inline constexpr const char* kTypePrefix = "http://eyazisma.dpt/iliskiler/";

struct Rel {
  std::string kind;  // written after the type prefix as given (letter case kept)
  std::string target;
  // When empty, rels_xml() makes up a numbered id.
  std::string id;
};

// Base64 of `openssl dgst -<alg> -binary` over the bytes.
inline std::string digest_b64(const std::string& alg, const std::string& bytes) {
  const auto r = run_command({"openssl", "dgst", "-" + alg, "-binary"}, bytes);
  return dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(r.out.data()), r.out.size()));
}

// A name other than sha1, sha384 and sha512 gets the SHA-256 URI, while digest_b64() hands the
// same name to openssl unchanged. Pass only sha1, sha256, sha384 or sha512, or the URI and the
// digest value will disagree.
inline std::string alg_uri(const std::string& alg) {
  if (alg == "sha1") return "http://www.w3.org/2000/09/xmldsig#sha1";
  if (alg == "sha384") return "http://www.w3.org/2001/04/xmldsig-more#sha384";
  if (alg == "sha512") return "http://www.w3.org/2001/04/xmlenc#sha512";
  return "http://www.w3.org/2001/04/xmlenc#sha256";
}

// Files and relationships are kept apart: put() and remove() leave rels alone, and rel() and
// drop_rels() leave members alone. Tests use this to make a file that nothing points to, or a
// relationship whose target is absent.
struct Package {
  udf::Members members;  // archive order
  std::vector<Rel> rels;

  // The pointer goes straight into members, so it lasts only until a file is added or removed. It
  // is null for an unknown name.
  std::string* find(const std::string& name) {
    for (auto& [n, bytes] : members) {
      if (n == name) return &bytes;
    }
    return nullptr;
  }
  // Replacing a file keeps its place in the archive and so in later manifests; a new name goes to
  // the end. Used this way, put() cannot create duplicate names.
  void put(const std::string& name, std::string bytes) {
    if (std::string* existing = find(name)) {
      *existing = std::move(bytes);
    } else {
      members.emplace_back(name, std::move(bytes));
    }
  }
  void remove(const std::string& name) {
    std::erase_if(members, [&](const auto& m) { return m.first == name; });
  }
  void rel(std::string kind, std::string target, std::string id = "") {
    rels.push_back({std::move(kind), std::move(target), std::move(id)});
  }
  // The comparison is exact, including letter case, and the files the relationships pointed to
  // stay in the archive.
  void drop_rels(const std::string& kind) {
    std::erase_if(rels, [&](const Rel& r) { return r.kind == kind; });
  }

  // Nothing is escaped, so kinds, targets and ids must already be valid inside an XML attribute.
  std::string rels_xml() const {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    int n = 0;
    for (const auto& r : rels) {
      // The counter moves only for relationships without an id. For the four from content() the
      // ids are R1, R2, IdEk_ek1 and R3.
      const std::string id = r.id.empty() ? "R" + std::to_string(++n) : r.id;
      xml += "<Relationship Type=\"" + std::string(kTypePrefix) + r.kind + "\" Target=\"" + r.target +
             "\" Id=\"" + id + "\"/>";
    }
    return xml + "</Relationships>";
  }

  // The archive with `_rels/.rels` first.
  std::string zip(const std::filesystem::path& dir, bool stored = false) const {
    // The relationship part is built from rels for each archive and goes only into this copy, so
    // members holds one file fewer than the archive.
    udf::Members all;
    all.emplace_back("_rels/.rels", rels_xml());
    for (const auto& m : members) all.push_back(m);
    return udf::zip_with_python(dir, all, stored);
  }
};

// One manifest reference: the URI as written, and its digest items (algorithm, value).
struct Ref {
  std::string uri;
  std::vector<std::pair<std::string, std::string>> digests;
  std::string type;
};

// The digests cover the bytes as they are at this call, so changing the part later leaves the
// reference stale. A name that is not in the package gives a reference without digests.
inline Ref ref_of(const Package& p, const std::string& name, const std::vector<std::string>& algs) {
  Ref r{"/" + name, {}, ""};
  for (const auto& [n, bytes] : p.members) {
    if (n != name) continue;
    for (const auto& alg : algs) r.digests.emplace_back(alg_uri(alg), digest_b64(alg, bytes));
  }
  return r;
}

// The root name also forms the namespace: PaketOzeti gives
// urn:dpt:eyazisma:schema:xsd:PaketOzeti-2. The suffix stays -2 even when the metadata is version
// 1.
inline std::string manifest_xml(const std::string& root, const std::vector<Ref>& refs) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " xmlns=\"urn:dpt:eyazisma:schema:xsd:" +
                    root + "-2\">";
  for (const auto& r : refs) {
    xml += "<Reference URI=\"" + r.uri + "\"" + (r.type.empty() ? "" : " Type=\"" + r.type + "\"") + ">";
    // A single digest is written directly under Reference; with several, each gets a DigestItem
    // wrapper, which keeps every method next to its own value.
    if (r.digests.size() == 1) {
      xml += "<DigestMethod Algorithm=\"" + r.digests[0].first + "\"/><DigestValue>" + r.digests[0].second +
             "</DigestValue>";
    } else {
      for (const auto& [alg, value] : r.digests) {
        xml += "<DigestItem><DigestMethod Algorithm=\"" + alg + "\"/><DigestValue>" + value + "</DigestValue></DigestItem>";
      }
    }
    xml += "</Reference>";
  }
  return xml + "</" + root + ">";
}

inline bool starts(const std::string& name, std::initializer_list<const char*> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return name.starts_with(p); });
}

// The hooks differ in what still covers their change. An edit in content reaches the manifests and
// is signed; an edit in finish comes after all digests and signatures, so it can break them.
struct Options {
  bool version1 = false;
  bool seal = true;
  bool paraf = false;
  // Used for all the manifests. More than one name switches manifest_xml() to the DigestItem form.
  std::vector<std::string> algs = {"sha256"};
  // Signature files made with OpenSSL's CMS functions instead of the openssl command.
  std::optional<udf::CmsVariant> zozo_variant, muhur_variant, paraf_variant;
  bool paraf_broken = false;  // the paraf manifest changed after signing
  std::function<void(Package&)> content;      // after the content parts, before any manifest
  std::function<void(Package&)> after_paket;  // after PaketOzeti, before its signature
  std::function<void(Package&)> after_paraf;  // after the paraf (when there is one), before NihaiOzet
  std::function<void(Package&)> finish;       // after every signature
};

struct Fixture {
  TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and the keys are made
  // inside that directory.
  OpensslPki pki = openssl_pki(dir.path(), "e", "ec:P-256");

  // Both routes return the DER bytes as a string, ready for Package::put(). The command route
  // needs the content on disk and overwrites the same file on each call.
  std::string sign(const std::string& content, const std::optional<udf::CmsVariant>& variant) {
    if (variant) {
      const auto der = udf::cms_sign_variant({&pki}, content, *variant);
      return {der.begin(), der.end()};
    }
    const auto path = dir.path() / "manifest-to-sign.xml";
    write_bytes(path, std::vector<std::uint8_t>(content.begin(), content.end()));
    const auto der = openssl_cms_sign(dir.path(), pki, path, {});
    return {der.begin(), der.end()};
  }

  // Whether `openssl cms -verify -binary -content` accepts the signature file over the manifest.
  bool openssl_accepts(const std::string& signature, const std::string& manifest) {
    // Uses another file name than sign(), so checking a signature does not overwrite the last
    // signed content.
    const auto path = dir.path() / "manifest-to-verify.xml";
    write_bytes(path, std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
    return openssl_cms_verifies(dir.path(), std::vector<std::uint8_t>(signature.begin(), signature.end()),
                                pki.root_pem, &path);
  }

  // The version changes only the namespace suffix, Tipler-1 or Tipler-2. The ekler text is
  // inserted as it is, so it must be complete Ek elements such as those from ek_xml().
  static std::string ustveri(bool version1, const std::string& ekler) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ustveri xmlns=\"urn:dpt:eyazisma:schema:xsd:Tipler-") +
           (version1 ? "1" : "2") +
           "\"><BelgeId>B-42</BelgeId><Konu>Toplantı çağrısı</Konu><Tarih>2026-12-01</Tarih><BelgeNo>E-1</BelgeNo>"
           "<DosyaAdi>yazi.pdf</DosyaAdi><MimeTuru>application/pdf</MimeTuru>"
           "<Olusturan><KurumKurulus><KKK>24308110</KKK><Adi>Deneme Bakanlığı</Adi></KurumKurulus></Olusturan>"
           "<DagitimListesi><Dagitim><KurumKurulus><Adi>Deneme Valiliği</Adi></KurumKurulus>"
           "<Ivedilik>IVEDI</Ivedilik></Dagitim></DagitimListesi><Ekler>" +
           ekler + "</Ekler></Ustveri>";
  }

  // Holds exactly one signer entry. The update package test counts on that, since its base package
  // has no signature files.
  static std::string nihai_ustveri() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NihaiUstveri xmlns=\"urn:dpt:eyazisma:schema:xsd:Tipler-2\">"
           "<BelgeNo>E-2</BelgeNo><Zozolar><Zozo><Imzalayan><Kisi><IlkAdi>Ali</IlkAdi><Soyadi>Veli</Soyadi>"
           "<Unvan>Müdür</Unvan></Kisi><TCKN>12345678901</TCKN><Gorev>Daire Başkanı</Gorev></Imzalayan>"
           "<Tarih>2026-12-02</Tarih></Zozo></Zozolar></NihaiUstveri>";
  }

  static std::string ek_xml(const std::string& id, const std::string& file, const std::string& extra = "") {
    return "<Ek><Id EYazismaIdMi=\"true\">" + id + "</Id><DosyaAdi>" + file + "</DosyaAdi><Ad>Ek " + id +
           "</Ad><Tur>DED</Tur><SiraNo>1</SiraNo><ImzaliMi>true</ImzaliMi>" + extra + "</Ek>";
  }

  // The content parts of a version 2 letter with one attachment.
  static Package content(bool version1) {
    Package p;
    p.put("Ustveri/Ustveri.xml", ustveri(version1, ek_xml("ek1", "ek1.pdf")));
    p.put("UstYazi/yazi.pdf", "%PDF-1.7\n% ust yazi\n");
    p.put("Ekler/ek1.pdf", "%PDF-1.7\n% ek bir\n");
    p.put("NihaiUstveri/NihaiUstveri.xml", nihai_ustveri());
    // This target starts with a slash and the others do not, so a plain package already exercises
    // both ways of writing a path from the root.
    p.rel("UstVeri", "/Ustveri/Ustveri.xml");
    p.rel("UstYazi", "UstYazi/yazi.pdf");
    // The id is IdEk_ followed by the Id of the Ek element, which ties this file to ek1 in the
    // metadata.
    p.rel("Ek", "Ekler/ek1.pdf", "IdEk_ek1");
    p.rel("NihaiUstveri", "NihaiUstveri/NihaiUstveri.xml");
    return p;
  }

  // Without the seal layer, the parts from content() give three references: Ustveri, UstYazi and
  // Ekler/ek1.pdf. With it, NihaiUstveri, PaketOzeti and the signature files under Imzalar and
  // Paraflar are added when present.
  static std::vector<Ref> refs_for(const Package& p, bool seal_layer, const std::vector<std::string>& algs) {
    std::vector<Ref> refs;
    for (const auto& [name, bytes] : p.members) {
      // NihaiOzet cannot hold its own digest, and the seal is made over it afterwards, so neither
      // is listed. The search for _rels/ looks at the whole name, so relationship parts in
      // subfolders are skipped too.
      if (name.find("_rels/") != std::string::npos || starts(name, {"NihaiOzet/", "Muhur/", "ParafOzeti/"})) continue;
      if (!seal_layer && starts(name, {"PaketOzeti/", "Imzalar/", "Paraflar/", "NihaiUstveri/"})) continue;
      refs.push_back(ref_of(p, name, algs));
    }
    return refs;
  }

  // The order matters: each manifest takes digests of the bytes present at that moment, and each
  // signature covers its finished manifest.
  Package build(const Options& o = {}) {
    Package p = content(o.version1);
    if (o.content) o.content(p);
    p.put("PaketOzeti/PaketOzeti.xml", manifest_xml("PaketOzeti", refs_for(p, false, o.algs)));
    p.rel("PaketOzeti", "PaketOzeti/PaketOzeti.xml");
    if (o.after_paket) o.after_paket(p);
    // Signs the manifest as after_paket left it. A hook that edits the manifest therefore gets its
    // edit signed, while one that edits a content part leaves a signed but stale digest. The hook
    // must not remove the manifest.
    p.put("Imzalar/imza.imz", sign(*p.find("PaketOzeti/PaketOzeti.xml"), o.zozo_variant));
    p.rel("ImzaCades", "Imzalar/imza.imz");
    if (o.paraf) {
      p.put("ParafOzeti/ParafOzeti.xml", manifest_xml("ParafOzeti", refs_for(p, false, o.algs)));
      p.rel("ParafOzeti", "ParafOzeti/ParafOzeti.xml");
      p.put("Paraflar/paraf.imz", sign(*p.find("ParafOzeti/ParafOzeti.xml"), o.paraf_variant));
      p.rel("ParafImzaCades", "Paraflar/paraf.imz");
      // A space after the root element keeps the XML well formed but changes the signed bytes.
      // NihaiOzet does not list ParafOzeti, so the seal is unaffected.
      if (o.paraf_broken) *p.find("ParafOzeti/ParafOzeti.xml") += " ";
    }
    if (o.after_paraf) o.after_paraf(p);
    // Has to follow the signing steps above, because this manifest also holds digests of the
    // Imzalar and Paraflar files.
    p.put("NihaiOzet/NihaiOzet.xml", manifest_xml("NihaiOzet", refs_for(p, true, o.algs)));
    p.rel("NihaiOzet", "NihaiOzet/NihaiOzet.xml");
    if (o.seal) {
      p.put("Muhur/muhur.imz", sign(*p.find("NihaiOzet/NihaiOzet.xml"), o.muhur_variant));
      p.rel("MuhurCades", "Muhur/muhur.imz");
    }
    if (o.finish) o.finish(p);
    return p;
  }
};

}  // namespace dravik_test::eyp
