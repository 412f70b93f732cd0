// Signer and issuer names as every format's report shows them: a certificate whose common names hide a
// right-to-left override (U+202E) and a zero-width space (U+200B) signs a PDF (openssl cms over its byte
// ranges), a CAdES file (openssl cms), a XAdES file (xmlsec1), a UDF document and an e-Yazışma package; no
// report carries either character, and each shows the name as sanitize_display_text makes it.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cms/openssl_cms.h"
#include "verify/dispatch.h"
#include "verify/eyp/eyp_fixture.h"
#include "verify/signed_pdf_builder.h"
#include "verify/udf/udf_fixture.h"
#include "verify/xades/xades_fixture.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// "Ali", an override, " gnp.exe", a zero-width space, " Veli": shown raw it reads as "Ali exe.png Veli".
const std::string kTag = "Ali\xE2\x80\xAE gnp.exe\xE2\x80\x8B Veli";
const std::string kShownTag = "Ali gnp.exe Veli";

v::VerifyReport verify(const std::string& file, const Bytes& root) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  return v::verify_file_dispatch(bytes, std::nullopt, {root}, static_cast<std::int64_t>(std::time(nullptr)));
}

void expect_shown_names(const v::VerifyReport& r) {
  ASSERT_FALSE(r.signatures.empty()) << r.note.value_or("");
  for (const auto& s : r.signatures) {
    EXPECT_EQ(s.signer_cn, "Deneme Imzaci " + kShownTag);
    EXPECT_EQ(s.issuer_cn, "Deneme Kok " + kShownTag);
    for (const auto& name : {s.signer_cn.value_or(""), s.issuer_cn.value_or("")}) {
      EXPECT_EQ(name.find("\xE2\x80\xAE"), std::string::npos) << name;
      EXPECT_EQ(name.find("\xE2\x80\x8B"), std::string::npos) << name;
    }
  }
}

TEST(DisplayNames, EveryFormatShowsTheSignerAndIssuerSanitised) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "gizli", "rsa:2048", {}, kTag);
  ASSERT_FALSE(pki.leaf_der.empty());
  const std::string subject = t::run_command({"openssl", "x509", "-in", pki.leaf_pem, "-noout", "-subject",
                                              "-nameopt", "utf8"}).out;
  ASSERT_NE(subject.find(kTag), std::string::npos) << "the certificate does not carry the raw name: " << subject;

  {
    SCOPED_TRACE("PDF");
    const fs::path work = dir / "pdf";
    fs::create_directories(work);
    t::SignedPdf pdf(work);
    ASSERT_TRUE(pdf.ok());
    // The builder signs with the files it finds in its folder: this test's signer and root.
    fs::copy_file(pki.leaf_pem, work / "s.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(pki.leaf_key, work / "s.key", fs::copy_options::overwrite_existing);
    fs::copy_file(pki.root_pem, work / "ca.pem", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(pdf.sign());
    expect_shown_names(verify(pdf.bytes(), pki.root_der));
  }
  {
    SCOPED_TRACE("CAdES");
    t::write_file(dir / "content.txt", "imzalanan icerik\n");
    const Bytes cms = t::openssl_cms_sign(dir.path(), pki, dir / "content.txt", {"-nodetach"});
    ASSERT_FALSE(cms.empty());
    expect_shown_names(verify(std::string(cms.begin(), cms.end()), pki.root_der));
  }
  {
    SCOPED_TRACE("XAdES");
    t::xades::Spec spec;
    const std::string xml = t::xades::xmlsec_sign(dir.path(), pki, t::xades::xades_template(spec, pki.leaf_der));
    ASSERT_FALSE(xml.empty());
    expect_shown_names(verify(xml, pki.root_der));
  }
  {
    SCOPED_TRACE("UDF");
    t::udf::ContentBuilder b;
    const std::string content = b.xml("<paragraph>" + b.run("Dava dosyası", "bold=\"true\"") + "</paragraph>", "",
                                      "format_id=\"1.8\"");
    t::write_file(dir / "content.xml", content);
    const Bytes signature = t::openssl_cms_sign(dir.path(), pki, dir / "content.xml", {});
    ASSERT_FALSE(signature.empty());
    const std::string zip = t::udf::zip_with_python(
        dir.path(), {{"content.xml", content},
                     {"documentproperties.xml", "<properties><entry key=\"uyapsicil\">2026/1</entry></properties>"},
                     {"sign.sgn", std::string(signature.begin(), signature.end())}});
    expect_shown_names(verify(zip, pki.root_der));
  }
  {
    SCOPED_TRACE("e-Yazışma");
    t::eyp::Fixture f;
    f.pki = t::openssl_pki(f.dir.path(), "gizli", "ec:P-256", {}, kTag);
    expect_shown_names(verify(f.build().zip(f.dir.path()), f.pki.root_der));
  }
}

}  // namespace
