// Signed XML files changed after signing in ways that make them not well-formed, or read otherwise by other XML
// readers, on the three roads that read XML signatures (an XML file, an ASiC-E signatures file, an e-Defter
// part): none is GECERLI, and the reader's refusal is told in Turkish.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "verify/dispatch.h"
#include "verify/xades/xades_fixture.h"
#include "verify/zip_command.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace x = dravik_test::xades;
using Bytes = std::vector<std::uint8_t>;

const std::string kData = "Ayrık veri dosyası\n";
const std::string kEdefterNs = "http://www.edefter.gov.tr";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

enum class Road { XmlFile, AsicE, Edefter };

struct Signed {
  Road road;
  std::string xml;
};

// The bytes a user opens on each road, with the signature file in them.
Bytes opened(const t::TempDir& dir, Road road, const std::string& xml) {
  switch (road) {
    case Road::XmlFile:
      return x::as_bytes(xml);
    case Road::AsicE:
      return t::zip_of(dir.path(), {{"mimetype", "application/vnd.etsi.asic-e+zip"},
                                    {"data.txt", kData},
                                    {"META-INF/signatures.xml", xml}});
    case Road::Edefter:
      return t::zip_of(dir.path(), {{"defter.xml", xml}});
  }
  return {};
}

// Where the root element's name ends, so attributes can be added to it.
std::size_t root_name_end(const std::string& xml) {
  std::size_t at = xml.find("?>") + 2;
  at = xml.find('<', at);
  return xml.find_first_of(" \t\n>", at);
}

std::string add_to_root(const std::string& xml, const std::string& attributes) {
  std::string out = xml;
  out.insert(root_name_end(xml), attributes);
  return out;
}

std::string before_root(const std::string& xml, const std::string& text) {
  std::string out = xml;
  out.insert(xml.find('<', xml.find("?>") + 2), text);
  return out;
}

std::string with_declaration(const std::string& xml, const std::string& encoding) {
  std::string out = xml;
  const std::string honest = "encoding=\"UTF-8\"";
  out.replace(out.find(honest), honest.size(), "encoding=\"" + encoding + "\"");
  return out;
}

struct Change {
  const char* name;
  std::string (*apply)(const std::string&);
  const char* reason;  // the Turkish words the note must hold
};

const Change kChanges[] = {
    {"text after the root", [](const std::string& s) { return s + "Alıcı değişti: ödeme Mehmet'e 1.000.000 TL\n"; },
     "kök öğenin dışında metin var"},
    {"text before the root", [](const std::string& s) { return before_root(s, "Alıcı değişti\n"); },
     "kök öğenin dışında metin var"},
    {"declared ISO-8859-9", [](const std::string& s) { return with_declaration(s, "ISO-8859-9"); },
     "karakter kodlaması UTF-8 ya da US-ASCII değil"},
    {"declared UTF-7", [](const std::string& s) { return with_declaration(s, "UTF-7"); },
     "karakter kodlaması UTF-8 ya da US-ASCII değil"},
    {"external DTD added", [](const std::string& s) { return before_root(s, "<!DOCTYPE belge SYSTEM \"x.dtd\">\n"); },
     "dış bir DTD'ye başvuruyor"},
    {"one attribute under two prefixes",
     [](const std::string& s) {
       return add_to_root(s, " xmlns:p=\"urn:t\" xmlns:q=\"urn:t\" p:birim=\"TRY\" q:birim=\"USD\"");
     },
     "aynı öznitelik iki kez var"},
    {"unbound prefix", [](const std::string& s) { return add_to_root(s, " zz:birim=\"TRY\""); },
     "tanımsız bir ad alanı öneki"},
    {"name with two colons", [](const std::string& s) { return add_to_root(s, " xmlns:a=\"urn:a\" a:b:c=\"1\""); },
     "XML adı olmayan bir öznitelik adı var"},
    {"byte that is no name character", [](const std::string& s) { return add_to_root(s, " a\xC2\xA0" "b=\"1\""); },
     "XML adı olmayan bir öznitelik adı var"},
};

TEST(XmlReaderRefusals, NoRoadVerifiesADocumentOtherReadersReadOtherwise) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "r", "rsa:2048");
  t::write_file(dir / "data.txt", kData);
  std::string edefter = x::xades_template({.shape = x::Shape::Enveloped}, pki.leaf_der);
  const std::string belge = "<belge xmlns=\"urn:belge\">";
  edefter.replace(edefter.find(belge), belge.size(), "<belge xmlns=\"" + kEdefterNs + "\">");
  const std::vector<Signed> files = {
      {Road::XmlFile, x::xmlsec_sign(dir.path(), pki, x::xades_template({.shape = x::Shape::Enveloped}, pki.leaf_der))},
      {Road::XmlFile, x::xmlsec_sign(dir.path(), pki, x::xades_template({.shape = x::Shape::Enveloping}, pki.leaf_der))},
      {Road::AsicE, x::xmlsec_sign(dir.path(), pki, x::xades_template({.shape = x::Shape::AsicDetached}, pki.leaf_der))},
      {Road::Edefter, x::xmlsec_sign(dir.path(), pki, edefter)},
  };
  for (const Signed& f : files) {
    SCOPED_TRACE(f.road == Road::XmlFile ? "XML file" : f.road == Road::AsicE ? "ASiC-E" : "e-Defter");
    ASSERT_FALSE(f.xml.empty());
    // The honest file is valid on its road, so each refusal below comes from the change alone.
    const v::VerifyReport honest = v::verify_file_dispatch(opened(dir, f.road, f.xml), std::nullopt, {pki.root_der}, now());
    ASSERT_EQ(honest.signatures.size(), 1u) << honest.note.value_or("");
    ASSERT_EQ(honest.signatures[0].verdict, v::VerdictTr::Gecerli) << honest.signatures[0].note.value_or("");
    for (const Change& c : kChanges) {
      SCOPED_TRACE(c.name);
      const std::string changed = c.apply(f.xml);
      const v::VerifyReport r = v::verify_file_dispatch(opened(dir, f.road, changed), std::nullopt, {pki.root_der}, now());
      EXPECT_NE(r.overall, v::VerdictTr::Gecerli);
      for (const v::SignatureReport& s : r.signatures) EXPECT_NE(s.verdict, v::VerdictTr::Gecerli);
      std::string notes = r.note.value_or("");
      for (const v::SignatureReport& s : r.signatures) notes += " " + s.note.value_or("");
      EXPECT_NE(notes.find(c.reason), std::string::npos) << notes;
      EXPECT_NE(notes.find("XML okunamadı"), std::string::npos) << notes;
    }
  }
}

// An enveloping signature is refused for an instruction outside the root as a whole-document reference is: a
// stylesheet there changes what a reader shows of the enveloped content.
TEST(XmlReaderRefusals, StylesheetOutsideAnEnvelopingSignature) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "s", "rsa:2048");
  const std::string signed_xml =
      x::xmlsec_sign(dir.path(), pki, x::xades_template({.shape = x::Shape::Enveloping}, pki.leaf_der));
  ASSERT_FALSE(signed_xml.empty());
  const std::string styled = before_root(signed_xml, "<?xml-stylesheet type=\"text/xsl\" href=\"goster.xsl\"?>\n");
  const v::VerifyReport r = v::verify_file_dispatch(x::as_bytes(styled), std::nullopt, {pki.root_der}, now());
  ASSERT_EQ(r.signatures.size(), 1u) << r.note.value_or("");
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(r.signatures[0].note,
            "Bu XAdES imzası bu sürümde tam doğrulanamıyor (belge düzeyi işlem yönergesi desteklenmiyor).");
}

}  // namespace

namespace {

// A reference without URI names the application's data even with an enveloped-signature transform: it is never
// taken as the document around the signature (whose digest it holds here), and never a changed document.
TEST(XmlReaderRefusals, ReferenceWithoutUriAndEnvelopedTransformIsNotTheDocument) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "n", "rsa:2048");
  t::write_file(dir / "data.txt", kData);
  const auto run = t::run_command({"/usr/bin/python3",
                                   std::string(DRAVIK_SOURCE_DIR) + "/qes-core/tests/verify/xades/sign_application_data.py",
                                   pki.leaf_key.string(), pki.leaf_pem.string(), (dir / "data.txt").string(),
                                   (dir / "enveloped.xml").string(), "enveloped"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const std::string xml = t::read_file(dir / "enveloped.xml");
  ASSERT_NE(xml.find("enveloped-signature"), std::string::npos);
  const Bytes bytes = x::as_bytes(xml);
  const Bytes data = x::as_bytes(kData);
  struct Case {
    const char* name;
    std::optional<std::span<const std::uint8_t>> detached;
    const char* note_has;
  };
  const Case cases[] = {
      {"no content given", std::nullopt, "harici referans içeriği sağlanmadı"},
      {"a file given beside it", std::span<const std::uint8_t>(data), "detached referans dönüşümü bu sürümde desteklenmiyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const v::VerifyReport r = v::verify_file_dispatch(bytes, c.detached, {pki.root_der}, now());
    ASSERT_EQ(r.signatures.size(), 1u) << r.note.value_or("");
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Dogrulanamadi);
    EXPECT_EQ(s.indication, v::Indication::Indeterminate);
    EXPECT_NE(s.sub_indication, v::SubIndication::HashFailure);
    EXPECT_NE(s.note.value_or("").find(c.note_has), std::string::npos) << s.note.value_or("");
  }
}

}  // namespace
