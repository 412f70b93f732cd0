// The real desktop program in its verification child mode, driven by its frames: scan facts against qpdf
// and pdfinfo, CMS, XAdES, UDF, e-Yazışma and e-Defter verdicts against what openssl and xmlsec1 say of the
// same signatures, refused start frames, and the filters and limits the running child carries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child/child_program_locator.h"
#include "commands/verify/bulk_entry_new.h"
#include "cms/openssl_cms.h"
#include "pades/docmdp_refusal.h"
#include "platform/pipe_io.h"
#include "support/approved_root.h"
#include "support/one_page_pdf.h"
#include "support/run_process.h"
#include "verify_child/child_frames.h"
#include "verify_child/child_run.h"
#include "verify_child/messages.h"
#include "verify_child/wire_verified.h"
#include "verify_child/run_limits.h"
#include "verify/dispatch.h"
#include "verify/peer_signed_files.h"
#include "verify/trust_source_note.h"
#include "verify/eyp/eyp_fixture.h"
#include "verify/report_json.h"
#include "verify/signed_elsewhere_fixture.h"
#include "verify/udf/udf_fixture.h"

namespace {
namespace fs = std::filesystem;
namespace vc = dravik_zozo_derez::verify_child;
namespace ts = dravik_zozo_derez::testsupport;
using dravik_qes_core::verify::VerdictTr;
namespace qv = dravik_qes_core::verify;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

using verify_child_test::frame;

std::string enveloped_xades_template(const std::string& root, const std::string& ns, const std::string& body,
                                     const std::string& cert_digest);

class RealChild : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "real-child-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The child reads the user's roots from its data folder: give it an empty home of its own.
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Approves a root in the child's data folder as the user would.
  void approve_root(const std::vector<std::uint8_t>& der, const fs::path& pem) {
    ts::approve_root(dir_ / ".dravik-qes", der, pem);
  }
  std::string run(const std::vector<std::string>& argv) {
    auto r = ts::run_process(argv, ts::environment_with({}), std::chrono::minutes(2));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err;
    return r.out;
  }
  // Base64 of the SHA-256 of the certificate's DER, as a XAdES signer reference holds it.
  std::string cert_digest(const fs::path& cert) {
    return trimmed(run({"/bin/sh", "-c", "openssl x509 -in \"$0\" -outform DER | openssl dgst -sha256 -binary | base64 -w0",
                        cert.string()}));
  }
  void xmlsec_sign(const fs::path& template_file, const fs::path& key, const fs::path& cert, const fs::path& out) {
    std::vector<std::string> sign = {"/usr/bin/xmlsec1", "--sign", "--id-attr:Id",
                                     "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--privkey-pem",
                                     key.string() + "," + cert.string(), "--output", out.string(), template_file.string()};
    run(sign);
  }
  // An e-Defter ledger part and its berat, each signed enveloped by xmlsec1 with the signer of `pki`.
  std::pair<fs::path, fs::path> signed_ledger_parts(const dravik_test::OpensslPki& pki) {
    const std::string ns = "http://www.edefter.gov.tr";
    const std::string digest = cert_digest(pki.leaf_pem);
    const fs::path ledger = dir_ / "defter-signed.xml";
    const fs::path berat = dir_ / "berat-signed.xml";
    xmlsec_sign(write("defter.tmpl", enveloped_xades_template("defter", ns, "<kayit>Kasa 1000 TL</kayit>", digest)),
                pki.leaf_key, pki.leaf_pem, ledger);
    xmlsec_sign(write("berat.tmpl", enveloped_xades_template("berat", ns, "<donem>2026-11</donem>", digest)),
                pki.leaf_key, pki.leaf_pem, berat);
    return {ledger, berat};
  }
  // Whether `xmlsec1 --verify` accepts the file with `trusted` as its only trusted certificate.
  bool xmlsec_accepts(const fs::path& file, const fs::path& trusted) {
    return ts::run_process({"/usr/bin/xmlsec1", "--verify", "--trusted-pem", trusted.string(), "--id-attr:Id",
                            "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", file.string()},
                           ts::environment_with({}), std::chrono::minutes(2))
               .exit_code == std::optional<int>(0);
  }
  std::optional<std::pair<std::uint8_t, std::string>> drive(const std::string& frames) {
    return verify_child_test::drive_child(dir_, frames);
  }
  vc::ScanFacts scan(const std::string& pdf) {
    vc::Request request;
    request.scan = true;
    auto answer = drive(frame(1, vc::serialize_request(request)) + frame(2, pdf));
    if (!answer) return {};
    auto facts = vc::read_scan_facts(answer->first, answer->second);
    EXPECT_TRUE(facts);
    return facts.value_or(vc::ScanFacts{});
  }
  vc::WireVerified verify(const std::string& document, std::optional<std::string> original) {
    return verify_child_test::verify_in_child(dir_, document, original);
  }

  fs::path dir_;
};

std::string three_pages_with_title(const std::string& title_object) {
  std::string pdf = ts::pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                "<< /Title " + title_object + " >>"});
  const std::string root = "/Root 1 0 R >>";
  pdf.replace(pdf.find(root), root.size(), "/Root 1 0 R /Info 6 0 R >>");
  return pdf;
}

TEST_F(RealChild, ScanFactsAgreeWithQpdfAndPdfinfo) {
  struct Case {
    std::string name;
    std::string title_object;
  };
  const Case cases[] = {
      {"ascii", "(  Rapor 2024  )"},
      {"utf16", "<FEFF015F0065006B0069007A00200130>"},  // "şekiz İ"
      {"latin1 byte", "(\\347)"},                            // one byte E7: "ç"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = write(c.name + ".pdf", three_pages_with_title(c.title_object));
    const vc::ScanFacts facts = scan(read_file(pdf));
    EXPECT_EQ(facts.pages, std::optional<std::uint64_t>(std::stoull(run({"/usr/bin/qpdf", "--show-npages", pdf.string()}))));
    const std::string info = run({"/usr/bin/pdfinfo", "-enc", "UTF-8", pdf.string()});
    const auto at = info.find("Title:");
    ASSERT_NE(at, std::string::npos);
    std::string title = info.substr(at + 6, info.find('\n', at) - at - 6);
    title.erase(0, title.find_first_not_of(' '));
    EXPECT_EQ(facts.title, std::optional<std::string>(trimmed(title)));
    EXPECT_EQ(facts.signing_blocked, std::nullopt);
  }
}

// The title is a string in the information dictionary itself: a title that is only a reference to a string
// is not followed, while the dictionary may be given directly or by reference.
TEST_F(RealChild, ScanTitleFollowsOnlyTheInformationDictionary) {
  struct Case {
    std::string name;
    std::string info;  // the trailer's /Info value
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"title by reference", "3 0 R", std::nullopt},
      {"dictionary by reference", "4 0 R", "Rapor"},
      {"direct dictionary", "<< /Title (Dogrudan) >>", "Dogrudan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pdf = ts::pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
                                  "<< /Title 6 0 R >>", "<< /Title (Rapor) >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>", "(Dolayli Baslik)"});
    const std::string root = "/Root 1 0 R >>";
    pdf.replace(pdf.find(root), root.size(), "/Root 1 0 R /Info " + c.info + " >>");
    const fs::path file = write("title.pdf", pdf);
    run({"/usr/bin/qpdf", "--check", file.string()});
    const vc::ScanFacts facts = scan(pdf);
    EXPECT_EQ(facts.pages, std::optional<std::uint64_t>(1));
    EXPECT_EQ(facts.title, c.title);
  }
}

TEST_F(RealChild, ScanFactsOfEncryptedAttachedAndForeignFiles) {
  const fs::path plain = write("plain.pdf", three_pages_with_title("(Gizli)"));
  const fs::path encrypted = dir_ / "encrypted.pdf";
  run({"/usr/bin/qpdf", "--encrypt", "", "sahip", "256", "--", plain.string(), encrypted.string()});
  vc::ScanFacts facts = scan(read_file(encrypted));
  EXPECT_EQ(facts.pages, std::optional<std::uint64_t>(3));
  EXPECT_EQ(facts.title, std::nullopt);
  EXPECT_EQ(facts.signing_blocked, std::nullopt);
  EXPECT_EQ(facts.signatures, std::nullopt);

  const fs::path attached = dir_ / "attached.pdf";
  const fs::path extra = write("ek.txt", "ek");
  run({"/usr/bin/qpdf", plain.string(), "--add-attachment", extra.string(), "--", attached.string()});
  facts = scan(read_file(attached));
  EXPECT_EQ(facts.pages, std::optional<std::uint64_t>(3));
  EXPECT_EQ(facts.title, std::optional<std::string>("Gizli"));
  EXPECT_EQ(facts.signing_blocked, std::optional<std::string>("PDF_EMBEDDED_FILES_REJECTED"));

  // A certified document that allows no change (DocMDP P 1): signing it would break its certification.
  const fs::path certified = write(
      "certified.pdf", ts::pdf_of({"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                   "<< /Type /Sig /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 1 >> >>] >>"}));
  run({"/usr/bin/qpdf", "--check", certified.string()});
  facts = scan(read_file(certified));
  EXPECT_EQ(facts.pages, std::optional<std::uint64_t>(1));
  EXPECT_EQ(facts.signing_blocked, std::optional<std::string>(dravik_qes_core::pades::docmdp_refusal_code(
                                       dravik_qes_core::pades::DocMdpRefusal::Certified)));
  EXPECT_EQ(facts.signing_blocked, std::optional<std::string>("BELGE_SERTIFIKALI"));

  EXPECT_EQ(scan("this is no PDF"), vc::ScanFacts{});
}

// The scan counts the signatures a document already holds, in files other programs signed; a document timestamp
// is no signature, and an unsigned document counts none.
TEST_F(RealChild, ScanCountsTheSignaturesAlreadyInTheDocument) {
  std::vector<dravik_test::peer_files::Bytes> roots;
  const std::string openssl_signed = dravik_test::peer_files::signed_once(
      dir_ / "peer", [](const dravik_test::SignedPdf& pdf, const fs::path& covered) {
        return dravik_test::peer_files::openssl_plain_cms(pdf, covered, {});
      }, roots);
  ASSERT_FALSE(openssl_signed.empty());
  fs::create_directories(dir_ / "serial");
  dravik_test::SignedPdf serial(dir_ / "serial");
  ASSERT_TRUE(serial.ok());
  ASSERT_TRUE(serial.sign());
  ASSERT_TRUE(serial.sign());
  ASSERT_TRUE(serial.sign(true));  // a document timestamp over both

  const struct {
    const char* what;
    std::string pdf;
    std::uint64_t signatures;
  } cases[] = {
      {"signed once by openssl cms", openssl_signed, 1},
      {"two serial signatures and a document timestamp", serial.bytes(), 2},
      {"unsigned", three_pages_with_title("(Yeni)"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const vc::ScanFacts facts = scan(c.pdf);
    ASSERT_TRUE(facts.pages);
    EXPECT_EQ(facts.signatures, std::optional<std::uint64_t>(c.signatures));
  }
}

TEST_F(RealChild, CmsVerdictsFollowTheSignaturesOpensslMade) {
  const fs::path key = dir_ / "key.pem";
  const fs::path cert = dir_ / "cert.pem";
  run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert.string(),
       "-subj", "/CN=Deneme Imzaci", "-days", "30"});
  const std::string content = "Imzalanan icerik: 1000 TL";
  const fs::path data = write("data.txt", content);
  const fs::path attached = dir_ / "attached.p7m";
  const fs::path detached = dir_ / "detached.p7s";
  run({"/usr/bin/openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", data.string(), "-signer",
       cert.string(), "-inkey", key.string(), "-out", attached.string()});
  run({"/usr/bin/openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", data.string(), "-signer", cert.string(),
       "-inkey", key.string(), "-out", detached.string()});

  // Intact: one signature, not invalid (the signer is not trusted, so not valid either).
  vc::WireVerified intact = verify(read_file(attached), std::nullopt);
  ASSERT_EQ(intact.report.signatures.size(), 1u);
  EXPECT_NE(intact.report.signatures[0].verdict, VerdictTr::Gecersiz);
  EXPECT_EQ(intact.state.signatures.size(), 1u);

  // The same content with one digit changed inside the signed file: the signature no longer matches.
  std::string tampered = read_file(attached);
  tampered.replace(tampered.find("1000"), 4, "9000");
  vc::WireVerified broken = verify(tampered, std::nullopt);
  ASSERT_EQ(broken.report.signatures.size(), 1u);
  EXPECT_EQ(broken.report.signatures[0].verdict, VerdictTr::Gecersiz);

  vc::WireVerified with_content = verify(read_file(detached), content);
  ASSERT_EQ(with_content.report.signatures.size(), 1u);
  EXPECT_NE(with_content.report.signatures[0].verdict, VerdictTr::Gecersiz);
  vc::WireVerified other_content = verify(read_file(detached), "Imzalanan icerik: 9000 TL");
  ASSERT_EQ(other_content.report.signatures.size(), 1u);
  EXPECT_EQ(other_content.report.signatures[0].verdict, VerdictTr::Gecersiz);
}


// Files signed the way other tools sign them (ASiC-E with one data file, BER CMS, CMS holding a PDF, a XAdES
// data reference without a URI, PDF signature dictionaries that yield no signature, XML with foreign Signature
// elements): the child, trusting the roots the user approved, gives each the answer the verification entry owes
// it, and the same report the entry gives in this process.
TEST_F(RealChild, FilesSignedElsewhereGetTheEntrysAnswers) {
  const dravik_test::elsewhere::Fixtures fixtures = dravik_test::elsewhere::make_signed_elsewhere(dir_ / "made");
  std::vector<std::vector<std::uint8_t>> roots;
  for (const auto& root : fixtures.roots) {
    approve_root(root.der, root.pem);
    roots.push_back(root.der);
  }
  for (const auto& c : fixtures.cases) {
    SCOPED_TRACE(c.name);
    const vc::WireVerified answer = verify(c.file, c.content);
    dravik_test::elsewhere::expect_answer(answer.report, c);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.file.data());
    std::optional<std::span<const std::uint8_t>> content;
    if (c.content) content = std::span(reinterpret_cast<const std::uint8_t*>(c.content->data()), c.content->size());
    const qv::VerifyReport here = qv::verify_file_dispatch(std::span(bytes, c.file.size()), content, roots,
                                                           static_cast<std::int64_t>(std::time(nullptr)));
    EXPECT_EQ(qv::verify_report_text(answer.report), qv::verify_report_text(here));
  }
}

// An enveloped XAdES signature template: `body` inside `<root xmlns="ns">`, the signer named by the Base64
// SHA-256 of its certificate; xmlsec1 fills in the digests, the value and the certificate.
std::string enveloped_xades_template(const std::string& root, const std::string& ns, const std::string& body,
                                     const std::string& cert_digest) {
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  const std::string exc = "http://www.w3.org/2001/10/xml-exc-c14n#";
  const std::string dm = "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " xmlns=\"" + ns + "\">" + body +
         "<ds:Signature xmlns:ds=\"" + ds + "\" Id=\"sig\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" +
         exc + "\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
         "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"" + ds + "enveloped-signature\"/>"
         "<ds:Transform Algorithm=\"" + exc + "\"/></ds:Transforms>" + dm + "</ds:Reference>"
         "<ds:Reference URI=\"#sp\" Type=\"http://uri.etsi.org/01903#SignedProperties\"><ds:Transforms>"
         "<ds:Transform Algorithm=\"" + exc + "\"/></ds:Transforms>" + dm + "</ds:Reference></ds:SignedInfo>"
         "<ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo><ds:Object><xades:QualifyingProperties "
         "xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#sig\"><xades:SignedProperties Id=\"sp\">"
         "<xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime>"
         "<xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod "
         "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" + cert_digest +
         "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
         "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>"
         "</ds:Signature></" + root + ">\n";
}

// An enveloped XAdES signature made by xmlsec1: the child's verdict follows xmlsec1's own verification,
// for the intact document and for one whose signed text changed.
TEST_F(RealChild, XadesVerdictsFollowXmlsec) {
  const fs::path key = dir_ / "key.pem";
  const fs::path cert = dir_ / "cert.pem";
  run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
       cert.string(), "-subj", "/CN=Deneme Imzaci", "-days", "30"});
  const fs::path template_file =
      write("template.xml", enveloped_xades_template("belge", "urn:belge", "<tutar>1000 TL</tutar>\n", cert_digest(cert)));
  const fs::path signed_file = dir_ / "signed.xml";
  xmlsec_sign(template_file, key, cert, signed_file);

  const std::string intact_xml = read_file(signed_file);
  ASSERT_TRUE(xmlsec_accepts(signed_file, cert));
  vc::WireVerified intact = verify(intact_xml, std::nullopt);
  ASSERT_EQ(intact.report.signatures.size(), 1u);
  EXPECT_NE(intact.report.signatures[0].verdict, VerdictTr::Gecersiz);

  std::string tampered_xml = intact_xml;
  tampered_xml.replace(tampered_xml.find("1000 TL"), 7, "9000 TL");
  const fs::path tampered_file = write("tampered.xml", tampered_xml);
  ASSERT_FALSE(xmlsec_accepts(tampered_file, cert));
  vc::WireVerified tampered = verify(tampered_xml, std::nullopt);
  ASSERT_EQ(tampered.report.signatures.size(), 1u);
  EXPECT_EQ(tampered.report.signatures[0].verdict, VerdictTr::Gecersiz);
}

// The first occurrence of `from` replaced by `to`, of the same length: one changed byte when they differ in one.
std::string changed(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(from.size(), to.size());
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A court document (UDF) whose content.xml the approved signer signed with `openssl cms -sign -cades`: intact,
// openssl accepts the signature over the content and the child finds it valid, with the document read; with one
// byte of the text changed openssl refuses it, and the child never calls it valid. The package rules make such a
// signature undetermined rather than invalid, as the signed bytes can no longer be tied to this document.
TEST_F(RealChild, UdfVerdictsFollowOpensslOverTheContent) {
  const dravik_test::OpensslPki pki = dravik_test::openssl_pki(dir_, "udf", "ec:P-256");
  approve_root(pki.root_der, pki.root_pem);
  dravik_test::udf::ContentBuilder b;
  const std::string content =
      b.xml("<paragraph>" + b.run("Dava dosyası: 1000 TL alacak", "bold=\"true\"") + "</paragraph>", "",
            "format_id=\"1.8\"");
  const fs::path content_file = write("content.xml", content);
  const std::vector<std::uint8_t> signature = dravik_test::openssl_cms_sign(dir_, pki, content_file, {});
  ASSERT_FALSE(signature.empty());
  auto package = [&](const std::string& body) {
    return dravik_test::udf::zip_with_python(
        dir_, {{"content.xml", body},
               {"documentproperties.xml", "<properties><entry key=\"uyapsicil\">2026/1234</entry></properties>"},
               {"sign.sgn", text_of(signature)}});
  };

  ASSERT_TRUE(dravik_test::openssl_cms_verifies(dir_, signature, pki.root_pem, &content_file));
  const std::string intact_zip = package(content);
  ASSERT_FALSE(intact_zip.empty());
  const vc::WireVerified intact = verify(intact_zip, std::nullopt);
  ASSERT_EQ(intact.report.signatures.size(), 1u);
  EXPECT_EQ(intact.report.signatures[0].verdict, VerdictTr::Gecerli) << intact.report.signatures[0].note.value_or("");
  EXPECT_EQ(intact.report.overall, std::optional<VerdictTr>(VerdictTr::Gecerli));
  ASSERT_TRUE(intact.udf);
  EXPECT_FALSE(intact.eyp);
  EXPECT_FALSE(intact.edefter);

  const std::string other = changed(content, "1000 TL", "9000 TL");
  const fs::path other_file = write("content-changed.xml", other);
  ASSERT_FALSE(dravik_test::openssl_cms_verifies(dir_, signature, pki.root_pem, &other_file));
  const vc::WireVerified broken = verify(package(other), std::nullopt);
  ASSERT_EQ(broken.report.signatures.size(), 1u);
  const auto& s = broken.report.signatures[0];
  EXPECT_NE(s.verdict, VerdictTr::Gecerli);
  EXPECT_EQ(s.verdict, VerdictTr::Dogrulanamadi) << s.note.value_or("");
  EXPECT_EQ(s.sub_indication, qv::SubIndication::UdfDigestScopeUncertain);
  EXPECT_NE(broken.report.overall, std::optional<VerdictTr>(VerdictTr::Gecerli));
  ASSERT_TRUE(broken.udf) << "the document is still shown";
}

// An e-Yazışma package made by the core's fixture maker (signature files by `openssl cms -sign -cades` over their
// manifests) under an approved root: intact, openssl accepts both signatures and every manifest digest is the
// letter's, and the child finds the package and both signatures valid. With one byte of the cover letter
// changed, the signatures still verify over their manifests but the manifest no longer holds the letter's
// digest: the package is invalid, and every signature is lowered to it.
TEST_F(RealChild, EypVerdictsFollowOpensslAndTheManifestDigests) {
  dravik_test::eyp::Fixture f;
  approve_root(f.pki.root_der, f.pki.root_pem);
  dravik_test::eyp::Package p = f.build();
  ASSERT_TRUE(f.openssl_accepts(*p.find("Imzalar/imza.imz"), *p.find("PaketOzeti/PaketOzeti.xml")));
  ASSERT_TRUE(f.openssl_accepts(*p.find("Muhur/muhur.imz"), *p.find("NihaiOzet/NihaiOzet.xml")));
  const std::string letter = *p.find("UstYazi/yazi.pdf");
  const std::string letter_digest = dravik_test::eyp::digest_b64("sha256", letter);
  ASSERT_NE(p.find("PaketOzeti/PaketOzeti.xml")->find(letter_digest), std::string::npos);

  const vc::WireVerified intact = verify(p.zip(f.dir.path()), std::nullopt);
  ASSERT_EQ(intact.report.signatures.size(), 2u);
  for (const auto& s : intact.report.signatures) EXPECT_EQ(s.verdict, VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(intact.report.overall, std::optional<VerdictTr>(VerdictTr::Gecerli));
  ASSERT_TRUE(intact.eyp);
  EXPECT_EQ(intact.eyp->verdict, qv::SimpleVerdict::Valid);
  EXPECT_FALSE(intact.udf);
  EXPECT_FALSE(intact.edefter);

  std::string& cover = *p.find("UstYazi/yazi.pdf");
  cover[3] = static_cast<char>(cover[3] ^ 0x01);
  ASSERT_TRUE(f.openssl_accepts(*p.find("Imzalar/imza.imz"), *p.find("PaketOzeti/PaketOzeti.xml")));
  ASSERT_EQ(p.find("PaketOzeti/PaketOzeti.xml")->find(dravik_test::eyp::digest_b64("sha256", cover)), std::string::npos);
  const vc::WireVerified broken = verify(p.zip(f.dir.path()), std::nullopt);
  ASSERT_EQ(broken.report.signatures.size(), 2u);
  for (const auto& s : broken.report.signatures) {
    EXPECT_EQ(s.verdict, VerdictTr::Gecersiz);
    EXPECT_EQ(s.indication, qv::Indication::TotalFailed);
    EXPECT_EQ(s.sub_indication, qv::SubIndication::HashFailure);
    EXPECT_EQ(s.assurance, qv::Assurance::NotPassing);
    const std::string note = s.note.value_or("");
    const std::string level = "Paket düzeyi sonuç: Geçersiz (ayrıntı paket notunda).";
    EXPECT_NE(note.find(level), std::string::npos) << note;
    EXPECT_EQ(note.find(level), note.rfind(level)) << note;
  }
  EXPECT_EQ(broken.report.overall, std::optional<VerdictTr>(VerdictTr::Gecersiz));
  ASSERT_TRUE(broken.eyp);
  EXPECT_EQ(broken.eyp->verdict, qv::SimpleVerdict::Invalid);
}

// An e-Defter package of two ledger parts, each signed enveloped by xmlsec1 with the approved signer: intact,
// xmlsec1 accepts both and the child gives two valid rows and a valid package; with one byte of one part's signed
// text changed, xmlsec1 refuses that part, its row is invalid, the other stays valid, and the package is invalid.
TEST_F(RealChild, EdefterVerdictsFollowXmlsecPartByPart) {
  const dravik_test::OpensslPki pki = dravik_test::openssl_pki(dir_, "defter", "rsa:2048");
  approve_root(pki.root_der, pki.root_pem);
  const auto [ledger, berat] = signed_ledger_parts(pki);
  ASSERT_TRUE(xmlsec_accepts(ledger, pki.root_pem));
  ASSERT_TRUE(xmlsec_accepts(berat, pki.root_pem));

  const std::string intact_zip =
      dravik_test::udf::zip_with_python(dir_, {{"defter.xml", read_file(ledger)}, {"berat.xml", read_file(berat)}});
  ASSERT_FALSE(intact_zip.empty());
  const vc::WireVerified intact = verify(intact_zip, std::nullopt);
  ASSERT_TRUE(intact.edefter);
  ASSERT_EQ(intact.edefter->size(), 2u);
  EXPECT_EQ((*intact.edefter)[0].file_name, "defter.xml");
  EXPECT_EQ((*intact.edefter)[1].file_name, "berat.xml");
  for (const auto& row : *intact.edefter) EXPECT_EQ(row.verdict, "GECERLI") << row.note.value_or("");
  ASSERT_EQ(intact.report.signatures.size(), 2u);
  EXPECT_EQ(intact.report.overall, std::optional<VerdictTr>(VerdictTr::Gecerli)) << intact.report.note.value_or("");
  EXPECT_FALSE(intact.udf);
  EXPECT_FALSE(intact.eyp);

  const fs::path ledger_changed = write("defter-changed.xml", changed(read_file(ledger), "1000 TL", "9000 TL"));
  ASSERT_FALSE(xmlsec_accepts(ledger_changed, pki.root_pem));
  const vc::WireVerified broken = verify(
      dravik_test::udf::zip_with_python(dir_, {{"defter.xml", read_file(ledger_changed)}, {"berat.xml", read_file(berat)}}),
      std::nullopt);
  ASSERT_TRUE(broken.edefter);
  ASSERT_EQ(broken.edefter->size(), 2u);
  EXPECT_EQ((*broken.edefter)[0].verdict, "GECERSIZ");
  EXPECT_EQ((*broken.edefter)[1].verdict, "GECERLI");
  EXPECT_EQ(broken.report.overall, std::optional<VerdictTr>(VerdictTr::Gecersiz));
}

// The approved root the user added reaches every part of an e-Defter package: each part's row carries the
// user-root sentence and the user-anchor assurance, as the merged report does.
TEST_F(RealChild, EdefterPartsRestingOnAUserRootSayItPartByPart) {
  const dravik_test::OpensslPki pki = dravik_test::openssl_pki(dir_, "kokdefter", "rsa:2048");
  approve_root(pki.root_der, pki.root_pem);
  const auto [ledger, berat] = signed_ledger_parts(pki);
  const vc::WireVerified out = verify(
      dravik_test::udf::zip_with_python(dir_, {{"defter.xml", read_file(ledger)}, {"berat.xml", read_file(berat)}}),
      std::nullopt);
  ASSERT_TRUE(out.edefter);
  ASSERT_EQ(out.edefter->size(), 2u);
  const std::string sentence(qv::kUserRootNote);
  for (const auto& row : *out.edefter) {
    SCOPED_TRACE(row.file_name);
    EXPECT_EQ(row.verdict, "GECERLI") << row.note.value_or("");
    EXPECT_TRUE(row.assurance == qv::Assurance::UserAnchor ||
                row.assurance == qv::Assurance::UserAnchorRevocationUnchecked)
        << static_cast<int>(row.assurance);
    ASSERT_EQ(row.report.signatures.size(), 1u);
    const auto& s = row.report.signatures[0];
    EXPECT_NE(s.note.value_or("").find(sentence), std::string::npos) << s.note.value_or("");
    EXPECT_EQ(s.note.value_or("").find(sentence), s.note.value_or("").rfind(sentence)) << "said once";
    ASSERT_TRUE(s.anchor);
    EXPECT_EQ(s.anchor->source, dravik_qes_core::trust::AnchorSource::UserAdded);
  }
  ASSERT_EQ(out.report.signatures.size(), 2u);
  for (const auto& s : out.report.signatures) {
    EXPECT_NE(s.note.value_or("").find(sentence), std::string::npos) << s.note.value_or("");
    EXPECT_EQ(s.note.value_or("").find(sentence), s.note.value_or("").rfind(sentence)) << "said once";
  }
  EXPECT_TRUE(out.report.assurance == qv::Assurance::UserAnchor ||
              out.report.assurance == qv::Assurance::UserAnchorRevocationUnchecked);
}

// A verifier that cannot finish its file makes a report that says so: marked unverifiable with the verifier's
// text, which the folder row shows as DOGRULANAMADI. Only a file read whole without any signature is YOK.
TEST_F(RealChild, AFailedVerifierIsUnverifiableAndOnlyAnUnsignedFileIsYok) {
  std::vector<std::pair<std::string, std::string>> many_parts;
  for (int i = 0; i < 257; ++i) {
    many_parts.push_back({"parca" + std::to_string(i) + ".xml", "<defter xmlns=\"http://www.edefter.gov.tr\"/>"});
  }
  struct Case {
    const char* name;
    std::string document;
    std::string verdict;
    bool unverifiable;
    std::string note;  // the start of the report's note
  };
  const Case cases[] = {
      {"UDF whose content is refused",
       dravik_test::udf::zip_with_python(dir_, {{"content.xml", "<template><!-- <!ENTITY x \"y\"> --></template>"},
                                                {"sign.sgn", "imza"}}),
       "DOGRULANAMADI", true, ""},
      {"e-Yazışma package that does not read",
       dravik_test::udf::zip_with_python(
           dir_, {{"_rels/.rels", "<Relationships xmlns=\"http://eyazisma.dpt/iliskiler/\"></Relationships>"}}),
       "DOGRULANAMADI", true, ""},
      {"e-Defter package with too many parts", dravik_test::udf::zip_with_python(dir_, many_parts), "DOGRULANAMADI",
       true, "e-Defter paketi bu araçla doğrulanamayacak kadar büyük"},
      {"an unsigned PDF", ts::pdf_one_page(), "YOK", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.document.empty());
    vc::WireVerified out = verify(c.document, std::nullopt);
    EXPECT_TRUE(out.report.signatures.empty());
    EXPECT_EQ(out.report.unverifiable, c.unverifiable) << out.report.note.value_or("");
    if (c.unverifiable) { EXPECT_TRUE(out.report.note && !out.report.note->empty()); }
    EXPECT_TRUE(out.report.note.value_or("").starts_with(c.note)) << out.report.note.value_or("");
    const auto row = dravik_zozo_derez::commands::verify::bulk_verify_entry_new("belge", std::move(out.report));
    EXPECT_EQ(row.verdict, c.verdict);
  }
}

TEST_F(RealChild, RefusedStartFramesEndWithCodeTwoAndNoOutput) {
  const std::string request = R"({"has_original":false,"online":null,"scan":true})";
  struct Case {
    std::string name;
    std::string input;
  };
  const Case cases[] = {
      {"request of 4097 bytes", frame(1, request + std::string(4097 - request.size(), ' '))},
      {"document before request", frame(2, "%PDF")},
      {"unknown key", frame(1, R"({"has_original":false,"scan":true,"extra":1})") + frame(2, "%PDF")},
      {"original expected", frame(1, R"({"has_original":true})") + frame(2, "%PDF") + frame(2, "x")},
      {"input ends", frame(1, request)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = write("in.bin", c.input);
    auto r = ts::run_process({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ts::desktop_binary(), in.string()},
                             ts::environment_with({{"DRAVIK_VERIFY_CHILD", "1"}}), std::chrono::minutes(2));
    EXPECT_EQ(r.exit_code, std::optional<int>(2));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // Exactly 4096 bytes is a request.
  const fs::path in = write("in.bin", frame(1, request + std::string(4096 - request.size(), ' ')) + frame(2, "x"));
  auto r = ts::run_process({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ts::desktop_binary(), in.string()},
                           ts::environment_with({{"DRAVIK_VERIFY_CHILD", "1"}}), std::chrono::minutes(2));
  EXPECT_EQ(r.exit_code, std::optional<int>(0));
  EXPECT_EQ(r.out, frame(12, vc::serialize_scan_facts(vc::ScanFacts{})));
}

std::string proc_line(pid_t pid, const std::string& file, const std::string& prefix) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return line;
  }
  return {};
}

TEST_F(RealChild, AWaitingChildIsFilteredAndDumpsNoCore) {
  auto child = dravik_platform::spawn(vc::verify_child_command(ts::desktop_binary(), std::nullopt));
  ASSERT_TRUE(child);
  // The request, then a document header whose payload never comes: the child waits inside its read.
  const std::string start = frame(1, R"({"has_original":false,"online":null,"scan":true})") + std::string("\x02\x10\0\0\0", 5);
  ASSERT_TRUE(dravik_platform::write_all(child->stdin_fd(),
                                         {reinterpret_cast<const std::uint8_t*>(start.data()), start.size()}));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::string seccomp;
  while ((seccomp = proc_line(child->pid(), "status", "Seccomp:")).find('2') == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(seccomp.find('2'), std::string::npos) << seccomp;
  EXPECT_NE(proc_line(child->pid(), "status", "NoNewPrivs:").find('1'), std::string::npos);
  const std::string core = proc_line(child->pid(), "limits", "Max core file size");
  EXPECT_NE(core.find(" 0 "), std::string::npos) << core;
  // The window toolkit lives in a module that only the windowed start-up opens, and the network, drawing, font,
  // keyring, desktop-bus and card-reader libraries are opened by the features that use them: a child maps none.
  {
    std::ifstream maps("/proc/" + std::to_string(child->pid()) + "/maps");
    std::string line;
    std::size_t mapped = 0;
    while (std::getline(maps, line)) {
      ++mapped;
      for (const char* library : {"libgtk-3", "libwebkit2gtk", "libdravik-web-shell", "libcurl", "libsecret-1",
                                  "libgio-2.0", "libglib-2.0", "libgobject-2.0", "libpcsclite", "libcairo",
                                  "libpixman", "libfontconfig", "libX11", "libxcb", "libfreetype", "libpng16"}) {
        EXPECT_EQ(line.find(library), std::string::npos) << line;
      }
    }
    EXPECT_GT(mapped, 0u);
  }
  // The input ends inside the document: exit 2, nothing written.
  (void)child->take_stdin();
  std::string out(16, '\0');
  auto n = dravik_platform::read_full(child->stdout_fd(), {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  const auto status = child->reap_within(std::chrono::minutes(2));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, std::optional<int>(2));
}

}  // namespace

// An online run: the signer's certificate names an OCSP responder and the document carries no revocation data,
// so the child asks its parent (a FetchAsk frame on its standard output) before it answers. The parent's answer
// here is the cancel frame, which the signature's note must name. The frames are laid out in advance, so the
// test waits on nothing but the child's end.
TEST_F(RealChild, AnOnlineChildAsksItsParentForTheSignersAnswerAndNamesTheCancel) {
  const std::string script = R"SH(set -e
cd "$1"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem \
  -subj "/C=TR/CN=Deneme Kok" -days 3650 -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr \
  -subj "/C=TR/CN=Deneme Imzaci" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\nauthorityInfoAccess=OCSP;URI:http://ocsp.ca.test/\n' > leaf.ext
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 -extfile leaf.ext -out leaf.pem 2>/dev/null
printf 'imzalanacak icerik\n' > content.txt
openssl cms -sign -binary -nodetach -in content.txt -signer leaf.pem -inkey leaf.key -outform DER -out signature.der
mkdir -p .dravik-qes/trusted-roots
cp root.pem .dravik-qes/trusted-roots/root.pem
printf '%s root.pem\n' "$(openssl x509 -in root.pem -outform DER | sha256sum | cut -d' ' -f1)" > .dravik-qes/trusted-roots.approved
)SH";
  ASSERT_EQ(ts::run_process({"/bin/sh", "-c", script, "sh", dir_.string()}, ts::environment_with({})).exit_code,
            std::optional<int>(0));

  vc::Request request;
  request.online = dravik_qes_core::verify::online::OnlineConfig{static_cast<std::int64_t>(std::time(nullptr)) + 60,
                                                                 std::nullopt, false};
  const fs::path in = write("frames.bin", frame(1, vc::serialize_request(request)) +
                                              frame(2, read_file(dir_ / "signature.der")) + frame(6, ""));
  auto r = ts::run_process({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ts::desktop_binary(), in.string()},
                           ts::environment_with({{"DRAVIK_VERIFY_CHILD", "1"}, {"HOME", dir_.string()}}),
                           std::chrono::minutes(5));
  ASSERT_EQ(r.exit_code, std::optional<int>(0)) << r.err;

  std::vector<std::pair<std::uint8_t, std::string>> frames;
  for (std::size_t at = 0; at + 5 <= r.out.size();) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(r.out[at + 1 + i])) << (8 * i);
    ASSERT_LE(at + 5 + n, r.out.size());
    frames.emplace_back(static_cast<std::uint8_t>(r.out[at]), r.out.substr(at + 5, n));
    at += 5 + n;
  }
  ASSERT_EQ(frames.size(), 2u) << "one question, then the result";
  ASSERT_EQ(frames[0].first, 10);
  auto ask = vc::read_fetch_ask(frames[0].second);
  ASSERT_TRUE(ask) << frames[0].second;
  EXPECT_EQ(ask->url, "http://ocsp.ca.test/");
  EXPECT_TRUE(ask->ocsp_request.has_value());

  ASSERT_EQ(frames[1].first, 11);
  auto result = vc::read_wire_verified(frames[1].first, frames[1].second);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->report.signatures.size(), 1u);
  const std::string note = result->report.signatures[0].note.value_or("");
  EXPECT_NE(note.find("İptal durumu sorgusu durduruldu."), std::string::npos) << note;
}
