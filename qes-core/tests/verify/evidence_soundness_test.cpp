// Certificates that contradict themselves and revocation evidence that revokes, made per case and signed on the
// PDF, CAdES and XAdES roads: each row gives OpenSSL's answer for the same material beside ours, and its twin
// without the fault shows that the material is otherwise sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "asn1/der.h"
#include "kit/cert_factory.h"
#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"
#include "verify/dispatch.h"
#include "verify/report.h"
#include "verify/signed_pdf_builder.h"
#include "verify/tsa_token_builder.h"
#include "verify/xades/xades_evidence_fixture.h"

namespace dravik_test {
namespace {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::verify;
namespace der = dravik_qes_core::asn1::der;
namespace xe = dravik_test::xades_evidence;

std::int64_t now_s() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A root, one issuing CA and an RSA signer (xmlsec1's template signs with rsa-sha256), with the revocation
// evidence the roads carry for the signer.
struct Material {
  Issued root, ca, leaf;
  std::vector<Bytes> crls;
  std::vector<Bytes> ocsps;  // BasicOCSPResponse
};

CertSpec spec_for(const std::string& cn, bool ca) {
  CertSpec s;
  s.subject = {{"C", "TR"}, {"CN", cn}};
  s.not_before = now_s() - 86400;
  s.not_after = now_s() + 30 * 86400;
  // The key identifiers first, as the openssl command writes them (its strict mode asks for them).
  s.extensions = key_id_extensions();
  for (auto& e : ca ? ca_extensions() : leaf_extensions()) s.extensions.push_back(e);
  return s;
}

// The certificate's inner (signed) algorithm set to ecdsa-with-SHA256 while it is signed with SHA-384 under
// ecdsa-with-SHA384: its signature verifies under the outer algorithm.
void inner_algorithm_differs(X509* cert, EVP_PKEY* signer) {
  X509_ALGOR* inner = const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(cert));
  X509_ALGOR_set0(inner, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
  unsigned char* tbs = nullptr;
  const int len = i2d_re_X509_tbs(cert, &tbs);
  ASSERT_GT(len, 0);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha384(), nullptr, signer), 1);
  std::size_t sig_len = 0;
  ASSERT_EQ(EVP_DigestSign(ctx.get(), nullptr, &sig_len, tbs, static_cast<std::size_t>(len)), 1);
  std::vector<unsigned char> sig(sig_len);
  ASSERT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &sig_len, tbs, static_cast<std::size_t>(len)), 1);
  OPENSSL_free(tbs);
  const ASN1_BIT_STRING* bits = nullptr;
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(&bits, &outer, cert);
  X509_ALGOR_set0(const_cast<X509_ALGOR*>(outer), OBJ_nid2obj(NID_ecdsa_with_SHA384), V_ASN1_UNDEF, nullptr);
  ASN1_BIT_STRING* writable = const_cast<ASN1_BIT_STRING*>(bits);
  ASN1_BIT_STRING_set(writable, sig.data(), static_cast<int>(sig_len));
  writable->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
  writable->flags |= ASN1_STRING_FLAG_BITS_LEFT;
}

// notAfter written as a GeneralizedTime that names no day, then signed again.
std::function<void(X509*, EVP_PKEY*)> unreadable_not_after(const std::string& text) {
  return [text](X509* cert, EVP_PKEY* signer) {
    ASN1_TIME* t = X509_getm_notAfter(cert);
    ASN1_STRING_set(t, text.data(), static_cast<int>(text.size()));
    t->type = V_ASN1_GENERALIZEDTIME;
    ASSERT_GT(X509_sign(cert, signer, EVP_sha256()), 0);
  };
}

struct Spoil {
  std::function<void(CertSpec&)> ca;    // changes the issuing CA's certificate
  std::function<void(CertSpec&, const Material&)> leaf;  // changes the signer's certificate (the CAs are made)
  // The signer's revocation evidence made from the finished certificates (nothing: none carried).
  std::function<void(Material&)> evidence;
};

Material make_material(const Spoil& spoil) {
  Material m;
  m.root = make_ca({{"C", "TR"}, {"CN", "Deneme Kok S"}}, now_s() - 10 * 86400, now_s() + 365 * 86400);
  CertSpec ca = spec_for("Deneme Ara S", true);
  if (spoil.ca) spoil.ca(ca);
  m.ca = issue(m.root, ca);
  CertSpec leaf = spec_for("Deneme Imzaci S", false);
  leaf.md = EVP_sha256();
  if (spoil.leaf) spoil.leaf(leaf, m);
  m.leaf = issue(m.ca, leaf, make_rsa_key(2048));
  if (spoil.evidence) spoil.evidence(m);
  return m;
}

// OpenSSL's answers over the same material.
struct Files {
  fs::path root, ca, leaf, key, crl;
};
Files write_material(const fs::path& dir, const Material& m) {
  Files f{dir / "root.pem", dir / "ca.pem", dir / "leaf.pem", dir / "leaf.key", dir / "crls.pem"};
  write_file(f.root, cert_pem_of(m.root.der));
  write_file(f.ca, cert_pem_of(m.ca.der));
  write_file(f.leaf, cert_pem_of(m.leaf.der));
  write_file(f.key, key_pem(m.leaf.key));
  return f;
}

bool openssl_verify_accepts(const Files& f) {
  const auto run = run_command({"openssl", "verify", "-x509_strict", "-CAfile", f.root.string(), "-untrusted",
                                f.ca.string(), f.leaf.string()});
  return run.exit_code == 0;
}

// `openssl ocsp` over each response with the CertID digest it was written with: "good", "revoked" or "".
std::string openssl_ocsp_status(const fs::path& dir, const Files& f, const Bytes& basic, const std::string& digest) {
  const Bytes response = der::sequence({der::tlv(0x0A, Bytes{0}),
                                        der::tlv(0xA0, der::sequence({der::oid("1.3.6.1.5.5.7.48.1.1"),
                                                                      der::octet_string(basic)}))});
  write_bytes(dir / "resp.der", response);
  const auto run = run_command({"openssl", "ocsp", "-respin", (dir / "resp.der").string(), "-issuer", f.ca.string(),
                                "-" + digest, "-cert", f.leaf.string(), "-VAfile", f.ca.string(), "-no_nonce"});
  if (run.out.find(": revoked") != std::string::npos) return "revoked";
  if (run.out.find(": good") != std::string::npos) return "good";
  return "";
}

// The signer's report on each road.
v::SignatureReport only_signature(const v::VerifyReport& r) {
  EXPECT_FALSE(r.signatures.empty()) << r.note.value_or("");
  return r.signatures.empty() ? v::SignatureReport{} : r.signatures.front();
}

Bytes revocation_values_attr(const Material& m) {
  std::vector<Bytes> fields;
  if (!m.crls.empty()) fields.push_back(der::tlv(0xA0, der::sequence(m.crls)));
  if (!m.ocsps.empty()) fields.push_back(der::tlv(0xA1, der::sequence(m.ocsps)));
  return der::sequence({der::oid("1.2.840.113549.1.9.16.2.24"), der::tlv(0x31, der::sequence(fields))});
}

v::SignatureReport cades_road(const fs::path& dir, const Material& m, const Files& f) {
  write_file(dir / "content.txt", "Zozo icerik");
  Bytes cms = openssl_output({"openssl", "cms", "-sign", "-binary", "-nodetach", "-cades", "-in", dir / "content.txt",
                              "-signer", f.leaf, "-inkey", f.key, "-certfile", f.ca, "-outform", "DER", "-out",
                              dir / "cades.der"},
                             dir / "cades.der");
  EXPECT_FALSE(cms.empty());
  if (!m.crls.empty() || !m.ocsps.empty()) cms = cms_with_unsigned_attrs(cms, {revocation_values_attr(m)});
  return only_signature(v::verify_file_dispatch(cms, std::nullopt, {m.root.der}, now_s()));
}

// The full OCSPResponse of a basic one, as a document store keeps it.
Bytes ocsp_response_of(const Bytes& basic) {
  return der::sequence({der::tlv(0x0A, Bytes{0}), der::tlv(0xA0, der::sequence({der::oid("1.3.6.1.5.5.7.48.1.1"),
                                                                                 der::octet_string(basic)}))});
}

// The PDF road: the builder's signature made with this signer, the evidence in the document store or, with
// `in_signature`, in the signature's own SignedData crls field (written by asn1crypto).
v::SignatureReport pdf_road(const fs::path& dir, const Material& m, const Files& f, bool in_signature) {
  SignedPdf pdf(dir);
  EXPECT_TRUE(pdf.ok());
  fs::copy_file(f.leaf, pdf.path("s.pem"), fs::copy_options::overwrite_existing);
  fs::copy_file(f.key, pdf.path("s.key"), fs::copy_options::overwrite_existing);
  fs::copy_file(f.ca, pdf.path("ca.pem"), fs::copy_options::overwrite_existing);
  if (in_signature) {
    pdf.value_hook = [&](const fs::path&, const std::string& cms) {
      write_file(dir / "plain.der", cms);
      for (std::size_t i = 0; i < m.crls.size(); ++i) write_bytes(dir / ("crl" + std::to_string(i) + ".der"), m.crls[i]);
      const std::string script =
          "import sys\nfrom asn1crypto import cms, crl\n"
          "ci = cms.ContentInfo.load(open(sys.argv[1],'rb').read())\n"
          "ci['content']['crls'] = [cms.RevocationInfoChoice(name='crl', value=crl.CertificateList.load("
          "open(p,'rb').read())) for p in sys.argv[3:]]\n"
          "open(sys.argv[2],'wb').write(ci.dump(force=True))\n";
      std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, (dir / "plain.der").string(),
                                       (dir / "with-crls.der").string()};
      for (std::size_t i = 0; i < m.crls.size(); ++i) argv.push_back((dir / ("crl" + std::to_string(i) + ".der")).string());
      const auto run = run_command(argv);
      EXPECT_EQ(run.exit_code, 0) << run.out;
      return read_file(dir / "with-crls.der");
    };
  }
  EXPECT_TRUE(pdf.sign());
  if (!in_signature && (!m.crls.empty() || !m.ocsps.empty())) {
    std::vector<std::string> ocsps, crls;
    for (const Bytes& o : m.ocsps) ocsps.push_back(to_string(ocsp_response_of(o)));
    for (const Bytes& c : m.crls) crls.push_back(to_string(c));
    pdf.add_dss({to_string(m.leaf.der), to_string(m.ca.der)}, ocsps, {}, "", crls);
  }
  return only_signature(v::verify_file_dispatch(to_bytes(pdf.bytes()), std::nullopt, {m.root.der}, now_s()));
}

v::SignatureReport xades_road(const Material& m) {
  xe::EvidenceFixture fx;
  fx.signer.root = m.root;
  fx.signer.leaf = m.leaf;
  write_file(fx.signer.files.root_pem, cert_pem_of(m.root.der));
  write_file(fx.signer.files.leaf_pem, cert_pem_of(m.leaf.der) + cert_pem_of(m.ca.der));
  write_file(fx.signer.files.leaf_key, key_pem(m.leaf.key));
  fx.signer.files.root_der = m.root.der;
  fx.signer.files.leaf_der = m.leaf.der;
  fx.sign({.shape = xades::Shape::Enveloped});
  std::vector<Bytes> ocsps;
  for (const Bytes& o : m.ocsps) ocsps.push_back(ocsp_response_of(o));
  std::string items = xe::certificate_values({m.leaf.der, m.ca.der});
  if (!m.crls.empty() || !ocsps.empty()) items += xe::revocation_values_of(m.crls, ocsps);
  const std::string xml = xe::with_unsigned(fx.signed_xml, items);
  return only_signature(v::verify_file_dispatch(xades::as_bytes(xml), std::nullopt, {m.root.der}, now_s()));
}

Bytes ocsp_for(const Material& m, OcspStatus status, const std::string& hash) {
  OcspSpec spec;
  spec.produced_at = now_s() - 60;
  OcspSingleSpec single;
  single.serial = serial_of(m.leaf.der);
  single.issuer = &m.ca;
  single.status = status;
  single.revocation_time = now_s() - 3600;
  single.this_update = now_s() - 60;
  single.next_update = now_s() + 86400;
  single.hash = hash;
  spec.singles = {single};
  spec.bare = true;
  return build_ocsp(m.ca, spec);
}

// An indirect CRL: the signer's distribution point names the root as the issuer of its CRLs; the root's CRL
// says it is indirect and lists the signer under the issuing CA's name.
Bytes indirect_crl(const Material& m, bool revoking) {
  CrlSpec spec;
  spec.this_update = now_s() - 3600;
  spec.next_update = now_s() + 86400;
  const Bytes ca_name = subject_der(m.ca.der);
  // IssuingDistributionPoint { indirectCRL [4] TRUE }
  spec.extensions.push_back({"2.5.29.28", true, der::sequence({der::tlv(0x84, Bytes{0xFF})})});
  if (revoking) {
    CrlEntrySpec entry;
    entry.serial = serial_of(m.leaf.der);
    entry.date = now_s() - 7200;
    entry.reason = 1;
    // certificateIssuer: GeneralNames { directoryName [4] the CA's Name }
    entry.extensions.push_back({"2.5.29.29", true, der::sequence({der::tlv(0xA4, ca_name)})});
    spec.entries.push_back(entry);
  }
  return build_crl(m.root, spec);
}

std::string hex_text(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// cRLDistributionPoints with one point whose cRLIssuer is the root: the signer's CRLs come from the root.
void root_issues_crls(CertSpec& s, const Material& m) {
  const Bytes uri = der::tlv(0x86, std::string_view("http://127.0.0.1:9/dolayli.crl"));
  const Bytes point = der::sequence({der::tlv(0xA0, der::tlv(0xA0, uri)), der::tlv(0xA2, der::tlv(0xA4, subject_der(m.root.der)))});
  s.extensions.emplace_back("2.5.29.31", "DER:" + hex_text(der::sequence({point})));
}

struct Row {
  std::string name;
  Spoil spoiled;
  Spoil sound;
  // OpenSSL's answer over the spoiled material: true when it refuses the certificate or says revoked.
  std::function<bool(const fs::path&, const Files&, const Material&)> openssl_refuses;
  bool pdf_in_signature = false;
  bool xades = true;
};

const v::SubIndication kNone = v::SubIndication::None;

TEST(EvidenceSoundness, EachFaultGivesOpenSslsAnswerOnEveryRoad) {
  const auto refuses_cert = [](const fs::path&, const Files& f, const Material&) { return !openssl_verify_accepts(f); };
  const auto says_revoked = [](const std::string& digest) {
    return [digest](const fs::path& dir, const Files& f, const Material& m) {
      return !m.ocsps.empty() && openssl_ocsp_status(dir, f, m.ocsps.front(), digest) == "revoked";
    };
  };
  const auto crl_refuses = [](const fs::path& dir, const Files& f, const Material& m) {
    std::string pem;
    for (const Bytes& c : m.crls) {
      write_bytes(dir / "c.der", c);
      pem += run_command({"openssl", "crl", "-inform", "DER", "-in", (dir / "c.der").string()}).out;
    }
    write_file(f.crl, pem);
    write_file(dir / "all.pem", read_file(f.root) + read_file(f.ca));
    return run_command({"openssl", "verify", "-crl_check", "-extended_crl", "-CAfile", (dir / "all.pem").string(),
                        "-CRLfile", f.crl.string(), f.leaf.string()})
               .exit_code != 0;
  };
  std::vector<Row> rows = {
      {"sub-CA with basicConstraints CA:TRUE and again CA:FALSE",
       {.ca = [](CertSpec& s) { s.extensions.emplace_back("basicConstraints", "critical,CA:FALSE"); }},
       {},
       refuses_cert},
      {"sub-CA with keyUsage keyCertSign and again digitalSignature",
       {.ca = [](CertSpec& s) { s.extensions.emplace_back("keyUsage", "critical,digitalSignature"); }},
       {},
       refuses_cert},
      {"signer whose signed and outer signature algorithms differ",
       {.ca = nullptr, .leaf = [](CertSpec& s, const Material&) { s.after_signing = inner_algorithm_differs; }},
       {},
       refuses_cert},
      {"signer whose notAfter names month 13",
       {.ca = nullptr, .leaf = [](CertSpec& s, const Material&) { s.after_signing = unreadable_not_after("20391301000000Z"); }},
       {},
       refuses_cert},
      {"signer whose notAfter names 30 February",
       {.ca = nullptr, .leaf = [](CertSpec& s, const Material&) { s.after_signing = unreadable_not_after("20400230000000Z"); }},
       {},
       refuses_cert},
      {"signer whose notAfter ends in X",
       {.ca = nullptr, .leaf = [](CertSpec& s, const Material&) { s.after_signing = unreadable_not_after("20391201000000X"); }},
       {},
       refuses_cert},
      {"issuer-signed OCSP answer hashed with SHA-384 says revoked",
       {.evidence = [](Material& m) { m.ocsps = {ocsp_for(m, OcspStatus::Revoked, "sha384")}; }},
       {.evidence = [](Material& m) { m.ocsps = {ocsp_for(m, OcspStatus::Good, "sha384")}; }},
       says_revoked("sha384")},
      {"issuer-signed OCSP answer hashed with SHA-512 says revoked",
       {.evidence = [](Material& m) { m.ocsps = {ocsp_for(m, OcspStatus::Revoked, "sha512")}; }},
       {.evidence = [](Material& m) { m.ocsps = {ocsp_for(m, OcspStatus::Good, "sha512")}; }},
       says_revoked("sha512")},
      {"indirect CRL from the root names the signer revoked",
       {.ca = nullptr,
        .leaf = root_issues_crls,
        .evidence = [](Material& m) { m.crls = {indirect_crl(m, true)}; }},
       {.ca = nullptr,
        .leaf = root_issues_crls,
        .evidence = [](Material& m) { m.crls = {indirect_crl(m, false)}; }},
       crl_refuses},
      {"revoking CRL in the PDF signature's own SignedData crls",
       {.evidence = [](Material& m) {
          CrlSpec spec{.this_update = now_s() - 3600, .next_update = now_s() + 86400};
          spec.entries.push_back({.serial = serial_of(m.leaf.der), .date = now_s() - 7200, .reason = 1});
          m.crls = {build_crl(m.ca, spec)};
        }},
       {.evidence = [](Material& m) {
          m.crls = {build_crl(m.ca, {.this_update = now_s() - 3600, .next_update = now_s() + 86400})};
        }},
       crl_refuses, true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const bool spoiled : {false, true}) {
      SCOPED_TRACE(spoiled ? "spoiled" : "sound twin");
      const fs::path here = dir.path() / (spoiled ? "spoiled" : "sound");
      fs::create_directories(here / "cades");
      fs::create_directories(here / "pdf");
      const Material m = make_material(spoiled ? row.spoiled : row.sound);
      const Files f = write_material(here, m);
      // OpenSSL first: the spoiled material is refused or revoked, its twin accepted.
      EXPECT_EQ(row.openssl_refuses(here, f, m), spoiled);
      std::vector<std::pair<std::string, v::SignatureReport>> roads = {
          {"CAdES", cades_road(here / "cades", m, f)}, {"PDF", pdf_road(here / "pdf", m, f, row.pdf_in_signature)}};
      if (row.xades) roads.emplace_back("XAdES", xades_road(m));
      for (const auto& [road, r] : roads) {
        SCOPED_TRACE(road);
        if (spoiled) {
          EXPECT_NE(r.indication, v::Indication::TotalPassed) << r.note.value_or("");
          EXPECT_NE(r.verdict, v::VerdictTr::Gecerli) << r.note.value_or("");
        } else {
          EXPECT_EQ(r.indication, v::Indication::TotalPassed) << r.note.value_or("");
          EXPECT_EQ(r.sub_indication, kNone);
        }
      }
    }
  }
}

}  // namespace
}  // namespace dravik_test
