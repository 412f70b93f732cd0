// A signer with qualified statements issued under a built-in (stand-in) Turkish root: a qualified candidate
// whose anchor is bundled, with no extra root given.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "asn1/der.h"
#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "verify/dispatch.h"
#include "verify/signed_pdf_builder.h"
#include "verify/tsa_token_builder.h"
#include "x509/cert_readers.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace der = dravik_qes_core::asn1::der;
using Bytes = std::vector<std::uint8_t>;

// The root's certificate file inside the bundled anchor directory. Its private key is expected
// beside it, which lets the test issue a leaf that chains to an anchor the verifier already
// carries.
const std::filesystem::path kRoot = std::filesystem::path(DRAVIK_EMBEDDED_ANCHOR_DIR) / "embedded_tr_roots" / "ayyildiz-root.crt";

std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (auto c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

TEST(QualifiedAnchor, QualifiedCandidateUnderABundledRoot) {
  const Bytes root_der = t::to_bytes(t::read_file(kRoot));
  // The suffix is added to the whole file name and does not replace the extension, so the key is
  // read from "ayyildiz-root.crt.key".
  const std::string key_pem = t::read_file(kRoot.string() + ".key");
  ASSERT_FALSE(root_der.empty());
  // The memory BIO reads straight from key_pem without copying it, so the string has to outlive
  // the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
  t::Key root_key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ASSERT_TRUE(root_key);
  auto root_cert = dravik_qes_core::x509::parse_certificate(root_der);
  ASSERT_TRUE(root_cert);

  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // Three statements, each a SEQUENCE that starts with its OID. The first two stand alone, while
  // the third also carries a SEQUENCE listing one type, 0.4.0.1862.1.6.1.
  const Bytes qc = der::sequence({der::sequence({der::oid("0.4.0.1862.1.1")}), der::sequence({der::oid("0.4.0.1862.1.4")}),
                                  der::sequence({der::oid("0.4.0.1862.1.6"), der::sequence({der::oid("0.4.0.1862.1.6.1")})})});
  t::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"serialNumber", "12345678901"}, {"CN", "Nitelikli Imzaci"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 30 * 86400;
  spec.extensions = t::leaf_extensions();
  spec.extensions.emplace_back("certificatePolicies", "2.16.792.1.2.1.1.5.7.1.1");
  // OpenSSL takes an extension it is given by OID as "DER:" followed by hex, so the encoded
  // statements go in byte for byte.
  spec.extensions.emplace_back("1.3.6.1.5.5.7.1.3", "DER:" + hex(qc));
  // The issuer name is copied as DER from the root's own subject, so the two names match exactly
  // when the chain is built.
  spec.issuer_name_der = dravik_qes_core::x509::name_der(X509_get_subject_name(root_cert->get()));
  const t::Key leaf_key = t::make_ec_key("P-256");
  const Bytes leaf = t::make_cert(spec, leaf_key, {}, root_key);

  t::TempDir dir;
  t::SignedPdf pdf(dir.path());
  ASSERT_TRUE(pdf.ok());
  t::write_file(dir / "qc.pem", t::cert_pem_of(leaf));
  t::write_file(dir / "qc.key", t::key_pem(leaf_key));
  // The hook supplies the signature value for the covered bytes. "-binary" stops line-ending
  // translation, which would change the digest, and "-cades" adds the signed attribute that binds
  // the signer's certificate.
  pdf.value_hook = [&](const std::filesystem::path& covered, const std::string&) {
    return t::to_string(t::openssl_output({"openssl", "cms", "-sign", "-binary", "-cades", "-in", covered.string(),
                                           "-signer", (dir / "qc.pem").string(), "-inkey", (dir / "qc.key").string(),
                                           "-outform", "DER", "-out", (dir / "qc.der").string()},
                                          dir / "qc.der"));
  };
  ASSERT_TRUE(pdf.sign());
  // The list of extra roots is empty, so a trusted result has to come from the bundled anchors;
  // the Bundled check below confirms it.
  const auto r = v::verify_file_dispatch(t::to_bytes(pdf.bytes()), std::nullopt, {}, now);
  ASSERT_EQ(r.signatures.size(), 1u);
  const auto& s = r.signatures[0];
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(s.signature_class, v::SignatureClass::QualifiedCandidate);
  ASSERT_TRUE(s.anchor);
  EXPECT_EQ(s.anchor->source, dravik_qes_core::trust::AnchorSource::Bundled);
  // A valid verdict does not imply full assurance: with no revocation result for this signer, the
  // report has to say so here.
  EXPECT_EQ(s.assurance, v::Assurance::RevocationUnchecked);
}

}  // namespace
