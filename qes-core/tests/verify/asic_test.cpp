// ASiC containers made with `zip -X -0` around `openssl cms` signatures: the ASiC-S road, the refusals, the
// member name groups, a damaged container, and ZIP packages recognised before the ASiC branch.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cms/openssl_cms.h"
#include "support/pades_fixtures.h"
#include "verify/asic.h"
#include "verify/dispatch.h"
#include "verify/zip_command.h"
#include "xades/xades_fixture.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace fs = std::filesystem;
namespace x = dravik_test::xades;
using Bytes = std::vector<std::uint8_t>;

v::VerifyReport verify(const Bytes& file, const Bytes& root) {
  return v::verify_file_dispatch(file, std::nullopt, {root}, static_cast<std::int64_t>(std::time(nullptr)));
}

TEST(Asic, ContainersAndRefusals) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "z", "ec:P-256");
  const std::string data = "konteyner verisi";
  t::write_file(dir / "data.txt", data);
  const Bytes sig = t::openssl_cms_sign(dir.path(), pki, dir / "data.txt", {});
  ASSERT_FALSE(sig.empty());
  const std::string p7s = t::to_string(sig);
  const std::string mimetype = "application/vnd.etsi.asic-s+zip";

  const Bytes asic_s = t::zip_of(dir.path(), {{"mimetype", mimetype}, {"data.txt", data}, {"META-INF/signature.p7s", p7s}});
  ASSERT_FALSE(asic_s.empty());
  auto r = verify(asic_s, pki.root_der);
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli) << r.signatures[0].note.value_or("");
  EXPECT_EQ(r.note, "ASiC-S konteyner; doğrulanan veri dosyası: data.txt.");

  const std::string asic_e =
      "ASiC-E çok-dosyalı / çok-imzalı CAdES konteyneri bu sürümde doğrulanmıyor (ASiCManifest çözümü gerekli).";
  // A container that holds signatures this version does not evaluate, or whose signature cannot be checked,
  // is unverifiable; one read whole without a signature is not.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string note;
    bool unverifiable;
  };
  const Case cases[] = {
      {"two data files", {{"mimetype", mimetype}, {"a.txt", data}, {"b.txt", data}, {"META-INF/signature.p7s", p7s}},
       asic_e, true},
      {"two signature files",
       {{"data.txt", data}, {"META-INF/signature.p7s", p7s}, {"META-INF/SIGNATURE2.P7S", p7s}}, asic_e, true},
      {"no signature file", {{"mimetype", mimetype}, {"data.txt", data}, {"META-INF/manifest.xml", "<m/>"}},
       "ASiC konteynerinde imza bulunamadı (META-INF/*.p7s yok).", false},
      {"lower-case folder is data", {{"data.txt", data}, {"meta-inf/signature.p7s", p7s}},
       "ASiC konteynerinde imza bulunamadı (META-INF/*.p7s yok).", false},
      {"XAdES file wins over the p7s", {{"data.txt", data}, {"META-INF/signatures.xml", "<a/>"}, {"META-INF/signature.p7s", p7s}},
       "Bu XML belgesinde XAdES/XMLDSig imzası bulunamadı.", false},
      {"two XAdES files", {{"data.txt", data}, {"META-INF/signatures1.xml", "<a/>"}, {"META-INF/signatures2.xml", "<a/>"}},
       "ASiC birden çok imza dosyalı XAdES konteyneri bu sürümde doğrulanmıyor.", true},
      {"XAdES without data", {{"mimetype", mimetype}, {"META-INF/signatures.xml", "<a/>"}},
       "ASiC konteynerinde veri objesi bulunamadı.", true},
      {"e-Yazışma package",
       {{"_rels/.rels", "<Relationships><Relationship Type=\"HTTP://EYAZISMA.DPT/iliskiler/ustveri\"/></Relationships>"},
        {"data.txt", data}},
       "Pakette üstveri (Ustveri.xml) bulunamadı.", true},
      {"UDF document", {{"content.xml", "<?xml version=\"1.0\"?><!-- udf --><template format_id=\"1.8\"/>"}},
       "Bu UDF belgesi imza içermiyor.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes zip = t::zip_of(dir.path(), c.members);
    ASSERT_FALSE(zip.empty());
    r = verify(zip, pki.root_der);
    EXPECT_TRUE(r.signatures.empty());
    EXPECT_EQ(r.note, c.note);
    EXPECT_EQ(r.unverifiable, c.unverifiable);
  }
  // A damaged container: its central directory cut off.
  Bytes cut(asic_s.begin(), asic_s.end() - 30);
  r = verify(cut, pki.root_der);
  EXPECT_TRUE(r.signatures.empty());
  EXPECT_TRUE(r.unverifiable);
  ASSERT_TRUE(r.note);
  EXPECT_TRUE(r.note->starts_with("ASiC/ZIP konteyneri okunamadı: ")) << *r.note;
}

TEST(Asic, MemberNameGroups) {
  struct Case {
    const char* name;
    bool cades, xades, data;
  };
  const Case cases[] = {
      {"META-INF/signature.p7s", true, false, false}, {"META-INF/SIGNATURE.P7S", true, false, false},
      {"meta-inf/signature.p7s", false, false, true}, {"META-INF/manifest.xml", false, false, false},
      {"META-INF/xsignaturex.XML", false, true, false}, {"mimetype", false, false, false},
      {"dir/", false, false, false},                   {"", false, false, true},
      {"belge.pdf", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v::is_asic_cades_signature_name(c.name), c.cades);
    EXPECT_EQ(v::is_asic_xades_signature_name(c.name), c.xades);
    EXPECT_EQ(v::is_asic_data_name(c.name), c.data);
  }
}

}  // namespace

// What makes a container ASiC-E: a manifest member or a mimetype naming ASiC-E.
TEST(Asic, ExtendedContainerMarks) {
  const std::pair<const char*, bool> names[] = {
      {"META-INF/ASiCManifest.xml", true}, {"META-INF/ASiCManifest1.xml", true}, {"META-INF/asicmanifest.XML", true},
      {"meta-inf/ASiCManifest.xml", false}, {"ASiCManifest.xml", false},          {"META-INF/manifest.xml", false},
      {"META-INF/signature.p7s", false},
  };
  for (const auto& [name, manifest] : names) EXPECT_EQ(v::is_asic_manifest_name(name), manifest) << name;
  const std::pair<const char*, bool> types[] = {
      {"application/vnd.etsi.asic-e+zip", true}, {" Application/VND.ETSI.ASiC-E+zip\r\n", true},
      {"application/vnd.etsi.asic-s+zip", false}, {"application/vnd.etsi.asic-e+zipx", false}, {"", false},
  };
  for (const auto& [type, extended] : types) EXPECT_EQ(v::is_asic_e_mimetype(type), extended) << type;
}

namespace {

// A file under META-INF/ that the container format does not name (listed by the package manifest, as readers
// that show a container's files from its manifest would show it) is reported on both roads, and the container
// is not wholly signed; the members the format names leave the signature as it is.
TEST(Asic, UnsignedMetaInfMembersAreReported) {
  t::TempDir dir;
  const std::string data = "konteyner verisi";
  const std::string manifest =
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.etsi.asic-e+zip\"/>"
      "<manifest:file-entry manifest:full-path=\"data.txt\" manifest:media-type=\"text/plain\"/>"
      "<manifest:file-entry manifest:full-path=\"META-INF/Fatura.pdf\" manifest:media-type=\"application/pdf\"/>"
      "</manifest:manifest>";
  const std::string unsigned_pdf = "%PDF-1.7\n% ödeme Mehmet'e 1.000.000 TL\n";

  const t::OpensslPki pki = t::openssl_pki(dir.path(), "m", "ec:P-256");
  t::write_file(dir / "data.txt", data);
  const std::string p7s = t::to_string(t::openssl_cms_sign(dir.path(), pki, dir / "data.txt", {}));
  ASSERT_FALSE(p7s.empty());
  t::write_file(dir / "data.txt", data);
  const std::string xades = x::xmlsec_sign(
      dir.path(), pki, x::xades_template({.shape = x::Shape::AsicDetached, .method = "ecdsa-sha256"}, pki.leaf_der));
  ASSERT_FALSE(xades.empty());

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    bool valid;
    std::string note;
  };
  const Case cases[] = {
      {"CAdES, named members only",
       {{"mimetype", "application/vnd.etsi.asic-s+zip"}, {"data.txt", data}, {"META-INF/", ""},
        {"META-INF/manifest.xml", manifest}, {"META-INF/signature.p7s", p7s}},
       true, "ASiC-S konteyner; doğrulanan veri dosyası: data.txt."},
      {"CAdES, unsigned file under META-INF",
       {{"mimetype", "application/vnd.etsi.asic-s+zip"}, {"data.txt", data}, {"META-INF/manifest.xml", manifest},
        {"META-INF/Fatura.pdf", unsigned_pdf}, {"META-INF/signature.p7s", p7s}},
       false,
       "ASiC-S konteyner; doğrulanan veri dosyası: data.txt. ASiC konteynerde İMZASIZ dosya var: META-INF/Fatura.pdf. "
       "Zozo kriptografik olarak geçerli olabilir ama konteynerin tümü imzalanmamış."},
      {"XAdES, named members only",
       {{"mimetype", "application/vnd.etsi.asic-e+zip"}, {"data.txt", data}, {"META-INF/manifest.xml", manifest},
        {"META-INF/signatures.xml", xades}},
       true, "ASiC konteyner (XAdES imzası); 1 veri dosyasının tümü imzalı."},
      {"XAdES, unsigned files under META-INF",
       {{"mimetype", "application/vnd.etsi.asic-e+zip"}, {"data.txt", data}, {"META-INF/manifest.xml", manifest},
        {"META-INF/Fatura.pdf", unsigned_pdf}, {"META-INF/ek/", ""}, {"META-INF/signatures.xml", xades}},
       false,
       "ASiC-E konteynerde İMZASIZ veri dosyası var: META-INF/Fatura.pdf, META-INF/ek/. Zozo kriptografik olarak "
       "geçerli olabilir ama konteynerin tümü imzalanmamış."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes zip = t::zip_of(dir.path(), c.members);
    ASSERT_FALSE(zip.empty());
    const v::VerifyReport r = verify(zip, pki.root_der);
    ASSERT_EQ(r.signatures.size(), 1u) << r.note.value_or("");
    EXPECT_EQ(r.signatures[0].verdict, c.valid ? v::VerdictTr::Gecerli : v::VerdictTr::Dogrulanamadi)
        << r.signatures[0].note.value_or("");
    EXPECT_EQ(r.overall, c.valid ? v::VerdictTr::Gecerli : v::VerdictTr::Dogrulanamadi);
    if (!c.valid) {
      EXPECT_EQ(r.signatures[0].assurance, v::Assurance::NotPassing);
    }
    EXPECT_EQ(r.note, c.note);
  }
  for (const char* name : {"META-INF/", "META-INF/manifest.xml", "META-INF/ASiCManifest1.xml", "META-INF/signature.p7s",
                           "META-INF/signatures001.xml"}) {
    EXPECT_TRUE(v::is_asic_named_meta_member(name)) << name;
  }
  for (const char* name : {"META-INF/Fatura.pdf", "META-INF/ek/", "META-INF/container.xml", "META-INF/manifest.xml.bak"}) {
    EXPECT_FALSE(v::is_asic_named_meta_member(name)) << name;
  }
}

}  // namespace
