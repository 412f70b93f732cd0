// Certificates that contradict themselves and revocation evidence that revokes, made per case and signed on the
// PDF, CAdES and XAdES roads: each row gives OpenSSL's answer for the same material beside ours, and its twin
// without the fault shows that the material is otherwise sound.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "asn1/der.h"
#include "cms/signed_data.h"
#include "kit/cert_factory.h"
#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"
#include "verify/dispatch.h"
#include "verify/peer_signed_files.h"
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
  // Further certificates every road carries beside the signer's chain (an indirect CRL's issuer off the path).
  std::vector<Issued> extra;
  // A signature timestamp over the signature value, by this authority (its revocation answered good).
  std::optional<TsaPki> tsa;
  // The authority's status is answered good by its root's OCSP responder (otherwise only `crls` speak for it).
  bool tsa_answered = true;
  // The token is signed by `openssl cms` over a TSTInfo of our own instead of `openssl ts -reply` (which
  // refuses an authority certificate without a critical, sole timeStamping purpose).
  bool token_by_cms = false;
  std::int64_t at = 0;  // validation time
  std::vector<Bytes> roots() const {
    std::vector<Bytes> out = {root.der};
    if (tsa) out.push_back(tsa->root.der);
    return out;
  }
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

// GeneralizedTime text of Unix seconds.
std::string gen_time_text(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  return buf;
}

Bytes sha256_of(const Bytes& data) {
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// The signature timestamp over `value` (a SignerInfo's signature or a canonical SignatureValue), as the
// material says.
Bytes token_over(const fs::path& dir, const Material& m, const fs::path& value) {
  if (!m.token_by_cms) return openssl_ts_token(dir, *m.tsa, value);
  TstSpec spec;
  spec.hashed = sha256_of(to_bytes(read_file(value)));
  spec.gen_time = gen_time_text(now_s() - 60);
  return sign_tst(dir, *m.tsa, tst_info_der(spec));
}

// A good answer for the authority's certificate, from its root.
Bytes tsa_good_ocsp(const TsaPki& tsa) {
  OcspSpec spec;
  spec.produced_at = now_s() - 60;
  OcspSingleSpec single;
  single.serial = serial_of(tsa.tsa.der);
  single.issuer = &tsa.root;
  single.this_update = now_s() - 60;
  single.next_update = now_s() + 86400;
  spec.singles = {single};
  spec.bare = true;
  return build_ocsp(tsa.root, spec);
}

struct Spoil {
  std::function<void(CertSpec&)> ca;    // changes the issuing CA's certificate
  std::function<void(CertSpec&, const Material&)> leaf;  // changes the signer's certificate (the CAs are made)
  // The signer's revocation evidence made from the finished certificates (nothing: none carried).
  std::function<void(Material&, const fs::path&)> evidence;
  // Certificates made after the CAs and before the signer's (which may name them).
  std::function<void(Material&)> pki;
};

Material make_material(const Spoil& spoil, const fs::path& dir) {
  Material m;
  m.root = make_ca({{"C", "TR"}, {"CN", "Deneme Kok S"}}, now_s() - 10 * 86400, now_s() + 365 * 86400);
  CertSpec ca = spec_for("Deneme Ara S", true);
  if (spoil.ca) spoil.ca(ca);
  m.ca = issue(m.root, ca);
  if (spoil.pki) spoil.pki(m);
  CertSpec leaf = spec_for("Deneme Imzaci S", false);
  leaf.md = EVP_sha256();
  if (spoil.leaf) spoil.leaf(leaf, m);
  m.leaf = issue(m.ca, leaf, make_rsa_key(2048));
  m.at = now_s();
  if (spoil.evidence) spoil.evidence(m, dir);
  if (m.tsa && m.tsa_answered) m.ocsps.push_back(tsa_good_ocsp(*m.tsa));
  return m;
}

// OpenSSL's answers over the same material.
struct Files {
  fs::path root, ca, leaf, key, crl;
  fs::path carried;  // the issuing CA and the extra certificates
};
Files write_material(const fs::path& dir, const Material& m) {
  Files f{dir / "root.pem", dir / "ca.pem", dir / "leaf.pem", dir / "leaf.key", dir / "crls.pem", dir / "carried.pem"};
  write_file(f.root, cert_pem_of(m.root.der));
  write_file(f.ca, cert_pem_of(m.ca.der));
  std::string carried = cert_pem_of(m.ca.der);
  for (const Issued& e : m.extra) carried += cert_pem_of(e.der);
  write_file(f.carried, carried);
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
                              "-signer", f.leaf, "-inkey", f.key, "-certfile", f.carried, "-outform", "DER", "-out",
                              dir / "cades.der"},
                             dir / "cades.der");
  EXPECT_FALSE(cms.empty());
  std::vector<Bytes> attrs;
  if (m.tsa) {
    auto sd = dravik_qes_core::cms::cms_parse_signed_data(cms);
    EXPECT_TRUE(sd.has_value());
    if (sd) write_bytes(dir / "sigvalue.bin", sd->signer_infos[0].signature);
    attrs.push_back(signature_timestamp_attr({token_over(dir, m, dir / "sigvalue.bin")}));
  }
  if (!m.crls.empty() || !m.ocsps.empty()) attrs.push_back(revocation_values_attr(m));
  if (!attrs.empty()) cms = cms_with_unsigned_attrs(cms, attrs);
  return only_signature(v::verify_file_dispatch(cms, std::nullopt, m.roots(), m.at));
}

// The full OCSPResponse of a basic one, as a document store keeps it.
Bytes ocsp_response_of(const Bytes& basic) {
  return der::sequence({der::tlv(0x0A, Bytes{0}), der::tlv(0xA0, der::sequence({der::oid("1.3.6.1.5.5.7.48.1.1"),
                                                                                 der::octet_string(basic)}))});
}

// Where the PDF road puts the signer's revocation evidence.
enum class PdfPlace { Store, SignedDataCrls, ArchivalAttribute };

// The CMS with an adbe-revocationInfoArchival signed attribute holding the CRLs, its signed attributes signed
// again with the signer's RSA key (asn1crypto and cryptography, as PDF signing libraries write it).
std::string with_archival_attribute(const fs::path& dir, const std::string& cms, const Material& m, const Files& f) {
  const Bytes value = der::sequence({der::tlv(0xA0, der::sequence(m.crls))});
  write_bytes(dir / "archival-attr.der",
              der::sequence({der::oid("1.2.840.113583.1.1.8"), der::tlv(0x31, value)}));
  write_file(dir / "plain.der", cms);
  const std::string script =
      "import sys\nfrom asn1crypto import cms\n"
      "from cryptography.hazmat.primitives import hashes, serialization\n"
      "from cryptography.hazmat.primitives.asymmetric import padding\n"
      "ci = cms.ContentInfo.load(open(sys.argv[1],'rb').read())\n"
      "si = ci['content']['signer_infos'][0]\n"
      "attrs = [a for a in si['signed_attrs']] + [cms.CMSAttribute.load(open(sys.argv[2],'rb').read())]\n"
      "si['signed_attrs'] = cms.CMSAttributes(attrs)\n"
      "tbs = b'\\x31' + si['signed_attrs'].dump(force=True)[1:]\n"
      "key = serialization.load_pem_private_key(open(sys.argv[3],'rb').read(), None)\n"
      "si['signature'] = key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())\n"
      "open(sys.argv[4],'wb').write(ci.dump(force=True))\n";
  const auto run = run_command({"/usr/bin/python3", "-c", script, (dir / "plain.der").string(),
                                (dir / "archival-attr.der").string(), f.key.string(), (dir / "archived.der").string()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  return read_file(dir / "archived.der");
}

// The PDF road: the builder's signature made with this signer, the evidence in the document store, in the
// signature's own SignedData crls field (written by asn1crypto) or in its revocation-archival attribute.
v::SignatureReport pdf_road(const fs::path& dir, const Material& m, const Files& f, PdfPlace place) {
  const bool in_signature = place != PdfPlace::Store;
  SignedPdf pdf(dir);
  EXPECT_TRUE(pdf.ok());
  fs::copy_file(f.leaf, pdf.path("s.pem"), fs::copy_options::overwrite_existing);
  fs::copy_file(f.key, pdf.path("s.key"), fs::copy_options::overwrite_existing);
  fs::copy_file(f.ca, pdf.path("ca.pem"), fs::copy_options::overwrite_existing);
  if (m.tsa) {
    pdf.value_hook = [&](const fs::path&, const std::string& cms) {
      auto sd = dravik_qes_core::cms::cms_parse_signed_data(to_bytes(cms));
      EXPECT_TRUE(sd.has_value());
      if (!sd) return std::string();
      write_bytes(dir / "sigvalue.bin", sd->signer_infos[0].signature);
      const Bytes token = token_over(dir, m, dir / "sigvalue.bin");
      return to_string(cms_with_unsigned_attrs(to_bytes(cms), {signature_timestamp_attr({token})}));
    };
  }
  if (place == PdfPlace::ArchivalAttribute) {
    pdf.value_hook = [&](const fs::path&, const std::string& cms) { return with_archival_attribute(dir, cms, m, f); };
  }
  if (place == PdfPlace::SignedDataCrls) {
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
    std::vector<std::string> certs = {to_string(m.leaf.der), to_string(m.ca.der)};
    if (m.tsa) certs.push_back(to_string(m.tsa->tsa.der));
    for (const Issued& e : m.extra) certs.push_back(to_string(e.der));
    pdf.add_dss(certs, ocsps, {}, "", crls);
  }
  return only_signature(v::verify_file_dispatch(to_bytes(pdf.bytes()), std::nullopt, m.roots(), m.at));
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
  if (m.tsa) fx.tsa = *m.tsa;
  fx.sign({.shape = xades::Shape::Enveloped});
  std::vector<Bytes> ocsps;
  for (const Bytes& o : m.ocsps) ocsps.push_back(ocsp_response_of(o));
  std::string items;
  if (m.tsa) items += xe::timestamp_element("SignatureTimeStamp", token_over(fx.dir.path(), m, fx.dir / "sv.c14n"));
  std::vector<Bytes> certs = {m.leaf.der, m.ca.der};
  if (m.tsa) certs.push_back(m.tsa->tsa.der);
  for (const Issued& e : m.extra) certs.push_back(e.der);
  items += xe::certificate_values(certs);
  if (!m.crls.empty() || !ocsps.empty()) items += xe::revocation_values_of(m.crls, ocsps);
  const std::string xml = xe::with_unsigned(fx.signed_xml, items);
  return only_signature(v::verify_file_dispatch(xades::as_bytes(xml), std::nullopt, m.roots(), m.at));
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

// An indirect CRL signed by `signer`: it says it is indirect and, when `revoking`, lists `cert` under the name of
// its issuer `cert_issuer`.
Bytes indirect_crl_about(const Issued& cert, const Issued& cert_issuer, bool revoking, const Issued& signer) {
  CrlSpec spec;
  spec.this_update = now_s() - 3600;
  spec.next_update = now_s() + 86400;
  const Bytes ca_name = subject_der(cert_issuer.der);
  // IssuingDistributionPoint { indirectCRL [4] TRUE }
  spec.extensions.push_back({"2.5.29.28", true, der::sequence({der::tlv(0x84, Bytes{0xFF})})});
  if (revoking) {
    CrlEntrySpec entry;
    entry.serial = serial_of(cert.der);
    entry.date = now_s() - 7200;
    entry.reason = 1;
    // certificateIssuer: GeneralNames { directoryName [4] the CA's Name }
    entry.extensions.push_back({"2.5.29.29", true, der::sequence({der::tlv(0xA4, ca_name)})});
    spec.entries.push_back(entry);
  }
  return build_crl(signer, spec);
}

// The signer's distribution point names `signer` (the root unless given) as the issuer of its CRLs; its CRL
// lists the signer under the issuing CA's name.
Bytes indirect_crl(const Material& m, bool revoking, const Issued* signer = nullptr) {
  return indirect_crl_about(m.leaf, m.ca, revoking, signer ? *signer : m.root);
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

// cRLDistributionPoints with one point whose cRLIssuer is `issuer`: the signer's CRLs come from it.
void crls_issued_by(CertSpec& s, const Issued& issuer) {
  const Bytes uri = der::tlv(0x86, std::string_view("http://127.0.0.1:9/dolayli.crl"));
  const Bytes point = der::sequence({der::tlv(0xA0, der::tlv(0xA0, uri)), der::tlv(0xA2, der::tlv(0xA4, subject_der(issuer.der)))});
  s.extensions.emplace_back("2.5.29.31", "DER:" + hex_text(der::sequence({point})));
}
void root_issues_crls(CertSpec& s, const Material& m) { crls_issued_by(s, m.root); }
void extra_issues_crls(CertSpec& s, const Material& m) { crls_issued_by(s, m.extra.front()); }

// The issuer of the signer's CRLs, on no path of the signer's: a certificate allowed to sign CRLs only, issued by
// the root or, when `chains` is false, by a root nobody trusts.
Issued crl_signer_under(const Issued& by) {
  CertSpec s;
  s.subject = {{"C", "TR"}, {"CN", "Deneme SIL Yetkilisi S"}};
  s.not_before = now_s() - 86400;
  s.not_after = now_s() + 30 * 86400;
  s.extensions = key_id_extensions();
  s.extensions.emplace_back("basicConstraints", "critical,CA:FALSE");
  s.extensions.emplace_back("keyUsage", "critical,cRLSign");
  return issue(by, s);
}
std::function<void(Material&)> off_path_crl_issuer(bool chains) {
  return [chains](Material& m) {
    const Issued by =
        chains ? m.root : make_ca({{"C", "TR"}, {"CN", "Deneme Yabanci Kok S"}}, now_s() - 10 * 86400, now_s() + 365 * 86400);
    m.extra = {crl_signer_under(by)};
  };
}

// The same issuer certified by a second CA under the root, off the signer's path too: extra = {issuer, its CA}.
void off_path_crl_issuer_under_ca(Material& m) {
  const Issued ca = issue(m.root, spec_for("Deneme SIL Ara S", true));
  m.extra = {crl_signer_under(ca), ca};
}

// The root's own CRL (about the issuing CA and the CRL issuer), listing `revoked` when given.
Bytes root_crl(const Material& m, const Issued* revoked = nullptr) {
  CrlSpec spec{.this_update = now_s() - 3600, .next_update = now_s() + 86400};
  if (revoked) spec.entries.push_back({.serial = serial_of(revoked->der), .date = now_s() - 7200, .reason = 1});
  return build_crl(m.root, spec);
}

// The indirect CRL of the off-path issuer, with the root's CRL beside it (listing that issuer when `issuer_revoked`).
std::function<void(Material&, const fs::path&)> off_path_indirect(bool revoking, bool issuer_revoked = false) {
  return [revoking, issuer_revoked](Material& m, const fs::path&) {
    m.crls = {indirect_crl(m, revoking, &m.extra.front()), root_crl(m, issuer_revoked ? &m.extra.front() : nullptr)};
  };
}

// The indirect CRL of the issuer under its own CA, the root's CRL (listing that CA when `ca_revoked`) and the
// CA's CRL, which lists nothing: every certificate of both paths has a list that speaks for it.
std::function<void(Material&, const fs::path&)> indirect_under_revoked_ca(bool ca_revoked) {
  return [ca_revoked](Material& m, const fs::path&) {
    m.crls = {indirect_crl(m, false, &m.extra[0]), root_crl(m, ca_revoked ? &m.extra[1] : nullptr),
              build_crl(m.extra[1], {.this_update = now_s() - 3600, .next_update = now_s() + 86400})};
  };
}

struct Row {
  std::string name;
  Spoil spoiled;
  Spoil sound;
  // OpenSSL's answer over the spoiled material: true when it refuses the certificate or says revoked.
  std::function<bool(const fs::path&, const Files&, const Material&)> openssl_refuses;
  PdfPlace pdf_place = PdfPlace::Store;
  bool xades = true;
  // OpenSSL has no proof of existence: where our answer for the twin rests on one, its answer is asked only
  // of the spoiled material.
  bool oracle_on_twin = true;
  // The fault is an answer believed rather than a verdict: the spoiled material leaves the revocation
  // unestablished (never full assurance), its twin establishes it.
  bool judged_by_assurance = false;
  // The signer's revocation status every road must report for the spoiled material and for its twin.
  std::optional<v::RevocationStatus> spoiled_status;
  std::optional<v::RevocationStatus> twin_status;
  // The signature timestamp's status every road must report for the spoiled material; its twin's authority must
  // then be confirmed not revoked.
  std::optional<v::TimestampStatus> spoiled_timestamp;
};

const v::SubIndication kNone = v::SubIndication::None;

// Revocation established for the whole chain (under a built-in or, as here, a user's root).
bool established(v::Assurance a) { return a == v::Assurance::Full || a == v::Assurance::UserAnchor; }

// An authority under a root of its own whose certificate states its purpose as `eku` says (critical or not,
// alone or beside others).
// `more` may change the certificate once the root is made.
TsaPki tsa_with_usage(const fs::path& dir, const std::string& eku,
                      const std::function<void(CertSpec&, const Issued& root)>& more = nullptr) {
  TsaPki p = make_tsa_pki(dir, "S", false);
  CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Deneme Zaman Damgasi S"}};
  spec.not_before = utc(2021, 1, 1);
  spec.not_after = utc(2030, 1, 1);
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                     {"extendedKeyUsage", eku}};
  if (more) more(spec, p.root);
  p.tsa = issue(p.root, spec);
  write_file(p.tsa_pem, cert_pem_of(p.tsa.der));
  write_file(p.tsa_key, key_pem(p.tsa.key));
  return p;
}

// The signer's certificate ends an hour from now and the signature is judged two hours from now: only a
// trusted signature timestamp shows it was made while the certificate was valid.
void expires_before_validation(CertSpec& s, const Material&) { s.not_after = now_s() + 3600; }
std::function<void(Material&, const fs::path&)> stamped_by(const std::string& eku) {
  return [eku](Material& m, const fs::path& dir) {
    m.tsa = tsa_with_usage(dir, eku);
    m.token_by_cms = true;
    m.at = now_s() + 7200;
    m.ocsps = {ocsp_for(m, OcspStatus::Good, "sha1")};
  };
}

// The authority's distribution point names an issuer of CRLs off its path, certified by the authority's root;
// that issuer's indirect CRL (listing the authority when `revoking`) is the only word on the authority's status.
std::function<void(Material&, const fs::path&)> tsa_in_indirect_crl(bool revoking) {
  return [revoking](Material& m, const fs::path& dir) {
    std::optional<Issued> issuer;
    m.tsa = tsa_with_usage(dir, "critical,timeStamping", [&issuer](CertSpec& s, const Issued& root) {
      issuer = crl_signer_under(root);
      crls_issued_by(s, *issuer);
    });
    m.extra = {*issuer};
    m.tsa_answered = false;
    m.at = now_s() + 7200;
    m.ocsps = {ocsp_for(m, OcspStatus::Good, "sha1")};
    m.crls = {indirect_crl_about(m.tsa->tsa, m.tsa->root, revoking, *issuer)};
  };
}

// A good answer signed by a delegate the issuing CA certified for OCSP signing, carrying `extra` beside its
// usual extensions. When `listed`, the CA's CRL revokes the delegate three days ago; that CRL is dated before the
// signer's certificate, so it says nothing about the signer: only the delegate's answer can.
std::function<void(Material&, const fs::path&)> delegate_answer(std::vector<std::pair<std::string, std::string>> extra,
                                                                bool listed = false) {
  return [extra, listed](Material& m, const fs::path& dir) {
    CertSpec spec = spec_for("Deneme OCSP Yetkili S", false);
    spec.not_before = now_s() - 5 * 86400;
    spec.extensions.emplace_back("extendedKeyUsage", "OCSPSigning");
    spec.extensions.insert(spec.extensions.end(), extra.begin(), extra.end());
    const Issued delegate = issue(m.ca, spec);
    write_file(dir / "delegate.pem", cert_pem_of(delegate.der));
    OcspSpec answer;
    answer.produced_at = now_s() - 60;
    OcspSingleSpec single;
    single.serial = serial_of(m.leaf.der);
    single.issuer = &m.ca;
    single.this_update = now_s() - 60;
    single.next_update = now_s() + 86400;
    answer.singles = {single};
    answer.certs = {delegate.der};
    answer.bare = true;
    m.ocsps = {build_ocsp(delegate, answer)};
    // The issuing CA's own status from its root, so that only the signer's answer decides the assurance.
    m.crls = {root_crl(m)};
    if (listed) {
      CrlSpec ca_list{.this_update = now_s() - 2 * 86400, .next_update = now_s() + 86400};
      ca_list.entries.push_back({.serial = serial_of(delegate.der), .date = now_s() - 3 * 86400, .reason = 1});
      m.crls.push_back(build_crl(m.ca, ca_list));
    }
  };
}
const std::pair<std::string, std::string> kNoCheck = {"1.3.6.1.5.5.7.48.1.5", "DER:0500"};

// A keyCompromise entry dated ten minutes after the signature timestamp, with an invalidity date an hour
// before it when `invalid_before`; the list is judged half an hour after the entry.
std::function<void(Material&, const fs::path&)> compromised(bool invalid_before) {
  return [invalid_before](Material& m, const fs::path& dir) {
    m.tsa = make_tsa_pki(dir, "S");
    const std::int64_t t = now_s();
    m.at = t + 1800;
    CrlSpec spec{.this_update = t + 900, .next_update = t + 86400};
    CrlEntrySpec entry{.serial = serial_of(m.leaf.der), .date = t + 600, .reason = 1};
    if (invalid_before) entry.extensions.push_back(invalidity_ext(t - 3600));
    spec.entries.push_back(entry);
    m.crls = {build_crl(m.ca, spec)};
  };
}

const std::vector<Row>& evidence_rows() {
  const auto refuses_cert = [](const fs::path&, const Files& f, const Material&) { return !openssl_verify_accepts(f); };
  const auto says_revoked = [](const std::string& digest) {
    return [digest](const fs::path& dir, const Files& f, const Material& m) {
      return !m.ocsps.empty() && openssl_ocsp_status(dir, f, m.ocsps.front(), digest) == "revoked";
    };
  };
  const auto tsa_refused = [](const fs::path& dir, const Files&, const Material& m) {
    write_file(dir / "stamped.txt", "Zozo");
    return !openssl_ts_verifies(dir, token_over(dir, m, dir / "stamped.txt"), dir / "stamped.txt", m.tsa->root_pem);
  };
  const auto ocsp_verify_refuses = [](const fs::path& dir, const Files& f, const Material& m) {
    write_bytes(dir / "resp.der", ocsp_response_of(m.ocsps.front()));
    return run_command({"openssl", "ocsp", "-respin", (dir / "resp.der").string(), "-issuer", f.ca.string(), "-cert",
                        f.leaf.string(), "-CAfile", f.root.string(), "-verify_other", f.ca.string(), "-no_nonce"})
               .exit_code != 0;
  };
  // `openssl verify -crl_check -extended_crl` of `cert` under the root with the issuing CA and the extra
  // certificates at hand (an indirect CRL's issuer off the path is looked up among them and validated on its own
  // path). With `whole_paths` (-crl_check_all) every certificate of each path needs a CRL that does not list it,
  // the CRL issuer's included: without it openssl never asks the CRL issuer's own revocation.
  const auto crl_check_refuses = [](const fs::path& dir, const Files& f, const Material& m, const fs::path& cert,
                                    bool whole_paths = false) {
    std::string pem;
    for (const Bytes& c : m.crls) {
      write_bytes(dir / "c.der", c);
      pem += run_command({"openssl", "crl", "-inform", "DER", "-in", (dir / "c.der").string()}).out;
    }
    write_file(f.crl, pem);
    write_file(dir / "all.pem", read_file(f.root) + read_file(f.ca));
    return run_command({"openssl", "verify", whole_paths ? "-crl_check_all" : "-crl_check", "-extended_crl", "-attime",
                        std::to_string(m.at), "-CAfile",
                        (dir / "all.pem").string(), "-untrusted", f.carried.string(), "-CRLfile", f.crl.string(),
                        cert.string()})
               .exit_code != 0;
  };
  // The authority's certificate under its own root, the same way.
  const auto tsa_crl_refuses = [crl_check_refuses](const fs::path& dir, const Files& f, const Material& m) {
    Files under_tsa_root = f;
    under_tsa_root.root = m.tsa->root_pem;
    return crl_check_refuses(dir, under_tsa_root, m, m.tsa->tsa_pem);
  };
  const auto crl_refuses = [crl_check_refuses](const fs::path& dir, const Files& f, const Material& m) {
    return crl_check_refuses(dir, f, m, f.leaf);
  };
  const auto crl_all_refuses = [crl_check_refuses](const fs::path& dir, const Files& f, const Material& m) {
    return crl_check_refuses(dir, f, m, f.leaf, true);
  };
  // The delegate's own certificate against its CA's CRL.
  const auto delegate_refused = [crl_check_refuses](const fs::path& dir, const Files& f, const Material& m) {
    return crl_check_refuses(dir, f, m, dir / "delegate.pem");
  };
  static const std::vector<Row> rows = {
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
       {.evidence = [](Material& m, const fs::path&) { m.ocsps = {ocsp_for(m, OcspStatus::Revoked, "sha384")}; }},
       {.evidence = [](Material& m, const fs::path&) { m.ocsps = {ocsp_for(m, OcspStatus::Good, "sha384")}; }},
       says_revoked("sha384")},
      {"issuer-signed OCSP answer hashed with SHA-512 says revoked",
       {.evidence = [](Material& m, const fs::path&) { m.ocsps = {ocsp_for(m, OcspStatus::Revoked, "sha512")}; }},
       {.evidence = [](Material& m, const fs::path&) { m.ocsps = {ocsp_for(m, OcspStatus::Good, "sha512")}; }},
       says_revoked("sha512")},
      {"indirect CRL from the root names the signer revoked",
       {.ca = nullptr,
        .leaf = root_issues_crls,
        .evidence = [](Material& m, const fs::path&) { m.crls = {indirect_crl(m, true)}; }},
       {.ca = nullptr,
        .leaf = root_issues_crls,
        .evidence = [](Material& m, const fs::path&) { m.crls = {indirect_crl(m, false)}; }},
       crl_refuses},
      {"revoking CRL in the PDF signature's own SignedData crls",
       {.evidence = [](Material& m, const fs::path&) {
          CrlSpec spec{.this_update = now_s() - 3600, .next_update = now_s() + 86400};
          spec.entries.push_back({.serial = serial_of(m.leaf.der), .date = now_s() - 7200, .reason = 1});
          m.crls = {build_crl(m.ca, spec)};
        }},
       {.evidence = [](Material& m, const fs::path&) {
          m.crls = {build_crl(m.ca, {.this_update = now_s() - 3600, .next_update = now_s() + 86400})};
        }},
       crl_refuses, PdfPlace::SignedDataCrls},
      {"revoking CRL in the PDF signature's adbe-revocationInfoArchival attribute",
       {.evidence = [](Material& m, const fs::path&) {
          CrlSpec spec{.this_update = now_s() - 3600, .next_update = now_s() + 86400};
          spec.entries.push_back({.serial = serial_of(m.leaf.der), .date = now_s() - 7200, .reason = 1});
          m.crls = {build_crl(m.ca, spec)};
        }},
       {.evidence = [](Material& m, const fs::path&) {
          m.crls = {build_crl(m.ca, {.this_update = now_s() - 3600, .next_update = now_s() + 86400})};
        }},
       crl_refuses, PdfPlace::ArchivalAttribute},
      {"good OCSP answer from a delegate with an unknown critical extension",
       {.evidence = delegate_answer({{"1.3.6.1.4.1.99999.7", "critical,DER:0500"}})},
       {.evidence = delegate_answer({})},
       ocsp_verify_refuses, PdfPlace::Store, true, true, true},
      {"keyCompromise after the timestamp, invalidity date before it, offline",
       {.evidence = compromised(true)},
       {.evidence = compromised(false)},
       crl_refuses, PdfPlace::Store, true, false},
      {"indirect CRL from an issuer off the signer's path, chaining to the root, names the signer revoked",
       {.leaf = extra_issues_crls, .evidence = off_path_indirect(true), .pki = off_path_crl_issuer(true)},
       {.leaf = extra_issues_crls, .evidence = off_path_indirect(false), .pki = off_path_crl_issuer(true)},
       crl_refuses, PdfPlace::Store, true, true, false, v::RevocationStatus::Revoked, v::RevocationStatus::Good},
      {"good indirect CRL from an off-path issuer that chains to no trusted root",
       {.leaf = extra_issues_crls, .evidence = off_path_indirect(false), .pki = off_path_crl_issuer(false)},
       {.leaf = extra_issues_crls, .evidence = off_path_indirect(false), .pki = off_path_crl_issuer(true)},
       crl_refuses, PdfPlace::Store, true, true, true, v::RevocationStatus::NotChecked, v::RevocationStatus::Good},
      {"good indirect CRL from an off-path issuer the root's CRL revokes",
       {.leaf = extra_issues_crls, .evidence = off_path_indirect(false, true), .pki = off_path_crl_issuer(true)},
       {.leaf = extra_issues_crls, .evidence = off_path_indirect(false), .pki = off_path_crl_issuer(true)},
       crl_all_refuses, PdfPlace::Store, true, true, true, v::RevocationStatus::NotChecked, v::RevocationStatus::Good},
      {"good indirect CRL from an off-path issuer whose own CA the root's CRL revokes",
       {.leaf = extra_issues_crls, .evidence = indirect_under_revoked_ca(true), .pki = off_path_crl_issuer_under_ca},
       {.leaf = extra_issues_crls, .evidence = indirect_under_revoked_ca(false), .pki = off_path_crl_issuer_under_ca},
       crl_all_refuses, PdfPlace::Store, true, true, true, v::RevocationStatus::NotChecked, v::RevocationStatus::Good},
      {"expired signer stamped by an authority an off-path issuer's indirect CRL revokes",
       {.leaf = expires_before_validation, .evidence = tsa_in_indirect_crl(true)},
       {.leaf = expires_before_validation, .evidence = tsa_in_indirect_crl(false)},
       tsa_crl_refuses, PdfPlace::Store, true, true, false, std::nullopt, std::nullopt,
       v::TimestampStatus::AuthorityRevoked},
      {"good OCSP answer from a delegate without no-check that its CA revoked, beside one with no-check",
       {.evidence = delegate_answer({}, true)},
       {.evidence = delegate_answer({kNoCheck}, true)},
       delegate_refused, PdfPlace::Store, true, false, true, v::RevocationStatus::Unknown, v::RevocationStatus::Good},
      {"good OCSP answer from a delegate without no-check that its CA revoked, beside one whose status is open",
       {.evidence = delegate_answer({}, true)},
       {.evidence = delegate_answer({})},
       delegate_refused, PdfPlace::Store, true, false, true, v::RevocationStatus::Unknown, v::RevocationStatus::Good},
      {"expired signer stamped by an authority whose timeStamping purpose is not critical",
       {.leaf = expires_before_validation, .evidence = stamped_by("timeStamping")},
       {.leaf = expires_before_validation, .evidence = stamped_by("critical,timeStamping")},
       tsa_refused},
      {"expired signer stamped by an authority that also lists clientAuth and codeSigning",
       {.leaf = expires_before_validation, .evidence = stamped_by("critical,timeStamping,clientAuth,codeSigning")},
       {.leaf = expires_before_validation, .evidence = stamped_by("critical,timeStamping")},
       tsa_refused},
  };
  return rows;
}

class EvidenceSoundnessRow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EvidenceSoundnessRow, GivesOpenSslsAnswerOnEveryRoad) {
  {
    const Row& row = evidence_rows().at(GetParam());
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const bool spoiled : {false, true}) {
      SCOPED_TRACE(spoiled ? "spoiled" : "sound twin");
      const fs::path here = dir.path() / (spoiled ? "spoiled" : "sound");
      fs::create_directories(here / "cades");
      fs::create_directories(here / "pdf");
      const Material m = make_material(spoiled ? row.spoiled : row.sound, here);
      const Files f = write_material(here, m);
      // OpenSSL first: the spoiled material is refused or revoked, its twin accepted.
      if (spoiled || row.oracle_on_twin) EXPECT_EQ(row.openssl_refuses(here, f, m), spoiled);
      std::vector<std::pair<std::string, v::SignatureReport>> roads = {
          {"CAdES", cades_road(here / "cades", m, f)}, {"PDF", pdf_road(here / "pdf", m, f, row.pdf_place)}};
      if (row.xades) roads.emplace_back("XAdES", xades_road(m));
      for (const auto& [road, r] : roads) {
        SCOPED_TRACE(road);
        if (const auto& want = spoiled ? row.spoiled_status : row.twin_status) {
          EXPECT_EQ(static_cast<int>(r.revocation_status), static_cast<int>(*want)) << r.note.value_or("");
        }
        if (row.spoiled_timestamp) {
          ASSERT_TRUE(r.timestamp.has_value()) << r.note.value_or("");
          if (spoiled) {
            EXPECT_EQ(static_cast<int>(r.timestamp->status), static_cast<int>(*row.spoiled_timestamp));
          } else {
            EXPECT_TRUE(r.timestamp->tsa_revocation_confirmed) << r.note.value_or("");
          }
        }
        if (spoiled && row.judged_by_assurance) {
          EXPECT_FALSE(established(r.assurance)) << r.note.value_or("");
        } else if (spoiled) {
          EXPECT_NE(r.indication, v::Indication::TotalPassed) << r.note.value_or("");
          EXPECT_NE(r.verdict, v::VerdictTr::Gecerli) << r.note.value_or("");
        } else {
          if (row.judged_by_assurance) EXPECT_TRUE(established(r.assurance)) << r.note.value_or("");
          EXPECT_EQ(r.indication, v::Indication::TotalPassed) << r.note.value_or("");
          EXPECT_EQ(r.sub_indication, kNone);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EvidenceSoundness, EvidenceSoundnessRow,
                         ::testing::Range<std::size_t>(0, evidence_rows().size()));

// A document timestamp over the signature and its validation data lifts it to B-LTA only when the token binds
// the bytes it covers and its signature verifies, as `openssl ts -verify` over the same bytes says.
TEST(EvidenceSoundness, OnlyABindingVerifyingDocumentTimestampLiftsTheLevel) {
  struct Case {
    std::string name;
    std::function<Bytes(const fs::path& dir, const TsaPki& tsa, const fs::path& covered)> token;
    bool sound;
  };
  const std::vector<Case> cases = {
      {"as the authority made it", [](const fs::path& d, const TsaPki& t, const fs::path& c) { return openssl_ts_token(d, t, c); },
       true},
      {"its signature broken",
       [](const fs::path& d, const TsaPki& t, const fs::path& c) { return peer_files::flipped_near_end(openssl_ts_token(d, t, c)); },
       false},
      {"over other bytes",
       [](const fs::path& d, const TsaPki& t, const fs::path&) {
         write_file(d / "other.bin", "baska baytlar");
         return openssl_ts_token(d, t, d / "other.bin");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TsaPki tsa = make_tsa_pki(dir.path(), "D");
    SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    pdf.value_hook = [&](const fs::path&, const std::string& cms) {
      auto sd = dravik_qes_core::cms::cms_parse_signed_data(to_bytes(cms));
      if (!sd) return std::string();
      write_bytes(dir / "sigvalue.bin", sd->signer_infos[0].signature);
      return to_string(cms_with_unsigned_attrs(to_bytes(cms), {signature_timestamp_attr({openssl_ts_token(dir.path(), tsa, dir / "sigvalue.bin")})}));
    };
    ASSERT_TRUE(pdf.sign());
    pdf.add_dss({read_file(pdf.path("s.der")), read_file(pdf.path("ca.der")), to_string(tsa.tsa.der)},
                {peer_files::builder_signer_ocsp(pdf), peer_files::good_ocsp_for(tsa)});
    Bytes token;
    pdf.value_hook = [&](const fs::path& covered, const std::string&) {
      token = c.token(dir.path(), tsa, covered);
      return to_string(token);
    };
    ASSERT_TRUE(pdf.sign(true));
    EXPECT_EQ(openssl_ts_verifies(dir.path(), token, pdf.path("covered.bin"), tsa.root_pem), c.sound);
    const v::VerifyReport r =
        v::verify_file_dispatch(to_bytes(pdf.bytes()), std::nullopt, {to_bytes(pdf.root_der()), tsa.root.der}, now_s());
    ASSERT_EQ(r.signatures.size(), 2u);
    const v::SignatureReport& signature = r.signatures[0];
    const v::SignatureReport& stamp = r.signatures[1];
    ASSERT_EQ(stamp.kind, v::SignatureKind::DocTimeStamp);
    EXPECT_EQ(signature.verdict, v::VerdictTr::Gecerli) << signature.note.value_or("");
    EXPECT_EQ(signature.level, c.sound ? v::SignatureLevel::BLTA : v::SignatureLevel::BLT);
    EXPECT_EQ(stamp.verdict == v::VerdictTr::Gecerli, c.sound) << stamp.note.value_or("");
  }
}

}  // namespace
}  // namespace dravik_test
