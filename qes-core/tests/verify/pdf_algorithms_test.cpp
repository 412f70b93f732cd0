// PDF signatures whose CMS comes from `openssl cms -sign` with several keys and digests, embedded by the test:
// valid wherever pdfsig says "Signature is Valid", its signer not bound without the ESS binding, unverifiable for
// a curve and digest that do not belong together.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cms/openssl_cms.h"
#include "support/pades_fixtures.h"
#include "verify/dispatch.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

// Signs a fresh PDF per row with a CMS made by the openssl command line and compares the
// verifier's verdict, indication and sub-indication with the row. The key type goes into the test
// PKI, the options into the signing command, and the value hook brings the resulting DER into the
// PDF while sign() runs. Rows expected to be valid are also handed to pdfsig as an independent
// opinion.
TEST(PdfAlgorithms, OpensslCmsVariants) {
  struct Case {
    const char* name;
    const char* key;
    // Here -cades is what adds the signing-certificate attribute; the row without it has a correct
    // signature value but nothing signed that names its certificate.
    std::vector<std::string> options;
    v::VerdictTr verdict;
    v::Indication indication;
    v::SubIndication sub;
  };
  using V = v::VerdictTr;
  using I = v::Indication;
  using S = v::SubIndication;
  const Case cases[] = {
      {"RSA SHA-256", "rsa:2048", {"-cades", "-md", "sha256"}, V::Gecerli, I::TotalPassed, S::None},
      {"RSA-PSS SHA-256", "rsa:2048", {"-cades", "-md", "sha256", "-keyopt", "rsa_padding_mode:pss"}, V::Gecerli,
       I::TotalPassed, S::None},
      {"P-384 SHA-384", "ec:P-384", {"-cades", "-md", "sha384"}, V::Gecerli, I::TotalPassed, S::None},
      {"P-521 SHA-512", "ec:P-521", {"-cades", "-md", "sha512"}, V::Gecerli, I::TotalPassed, S::None},
      {"without the ESS binding", "rsa:2048", {"-md", "sha256"}, V::Dogrulanamadi, I::Indeterminate,
       S::NoSigningCertificateFound},
      {"P-384 with SHA-512", "ec:P-384", {"-cades", "-md", "sha512"}, V::Dogrulanamadi, I::Indeterminate,
       S::CryptoConstraintsFailureNoPoe},
      {"SHA-1", "rsa:2048", {"-cades", "-md", "sha1"}, V::Dogrulanamadi, I::Indeterminate,
       S::CryptoConstraintsFailureNoPoe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory per row, so a failed openssl run cannot pick up the variant.der of an
    // earlier row.
    t::TempDir dir;
    const t::OpensslPki pki = t::openssl_pki(dir.path(), "a", c.key);
    t::SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    pdf.value_hook = [&](const std::filesystem::path& covered, const std::string&) {
      // Without -binary openssl would convert line endings before hashing, and the digest would no
      // longer match the covered bytes.
      std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-in", covered.string(), "-signer",
                                       pki.leaf_pem.string(), "-inkey", pki.leaf_key.string(), "-outform", "DER",
                                       "-out", (dir / "variant.der").string()};
      // The options go last because openssl applies -keyopt to the signer named before it.
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      return t::to_string(t::openssl_output(argv, dir / "variant.der"));
    };
    ASSERT_TRUE(pdf.sign());
    const auto r = v::verify_file_dispatch(t::to_bytes(pdf.bytes()), std::nullopt, {pki.root_der},
                                           static_cast<std::int64_t>(std::time(nullptr)));
    ASSERT_EQ(r.signatures.size(), 1u);
    const auto& s = r.signatures[0];
    EXPECT_EQ(s.verdict, c.verdict) << s.note.value_or("");
    EXPECT_EQ(s.indication, c.indication);
    EXPECT_EQ(s.sub_indication, c.sub);
    // No timestamp and no revocation material is embedded, hence level B-B and an assurance that
    // says revocation was not checked.
    if (c.verdict == V::Gecerli) {
      EXPECT_EQ(s.level, v::SignatureLevel::BB);
      EXPECT_EQ(s.signature_class, v::SignatureClass::Ses);
      EXPECT_EQ(s.assurance, v::Assurance::UserAnchorRevocationUnchecked);
      const auto path = t::put_file(dir.path(), "variant.pdf", pdf.bytes());
      // The flags skip certificate validation and online lookups, so pdfsig judges just the
      // signature over the bytes.
      EXPECT_NE(t::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", path.string()}).out.find("Signature is Valid"),
                std::string::npos);
    }
  }
}

}  // namespace
