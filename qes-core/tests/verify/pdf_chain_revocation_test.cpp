// A signer under an issuing CA, with OCSP answers for both in the document security store: the CA's
// revocation reaches the signature's result.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "verify/dispatch.h"
#include "verify/signed_pdf_builder.h"
#include "verify/tsa_token_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

// Signs a PDF with a leaf under an intermediate CA, embeds OCSP answers for both and verifies with
// the root as sole anchor. The certificates are made once, while each row signs a new PDF and
// differs from the other in the CA's answer alone. The expected verdict therefore turns on the
// CA's status, with the signer's own status good in both rows.
TEST(PdfChainRevocation, IssuingCaRevokedOrGood) {
  // Read once, so certificate dates, OCSP times and the verification time share one clock.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const t::Issued root = t::make_root("Zincir Kok", now - 86400, now + 365 * 86400);
  t::CertSpec ca_spec;
  ca_spec.subject = {{"C", "TR"}, {"CN", "Zincir Ara"}};
  ca_spec.not_before = now - 86400;
  ca_spec.not_after = now + 300 * 86400;
  ca_spec.extensions = t::ca_extensions();
  const t::Issued ca = t::issue(root, ca_spec);
  t::CertSpec leaf_spec;
  leaf_spec.subject = {{"C", "TR"}, {"CN", "Zincir Imzaci"}};
  leaf_spec.not_before = now - 86400;
  leaf_spec.not_after = now + 200 * 86400;
  leaf_spec.extensions = t::leaf_extensions();
  const t::Issued leaf = t::issue(ca, leaf_spec);

  // The issuer of the subject signs the answer itself, with no delegated responder.
  auto ocsp = [&](const t::Issued& issuer, const t::Issued& subject, t::OcspStatus status) {
    t::OcspSpec spec;
    spec.produced_at = now;
    t::OcspSingleSpec single;
    single.serial = t::serial_of(subject.der);
    single.issuer = &issuer;
    single.status = status;
    // Two hours back, which puts the CA's revocation before the signing. It is filled in for good
    // answers as well, where the status does not call for it.
    single.revocation_time = now - 7200;
    single.this_update = now - 10;
    single.next_update = now + 86400;
    spec.singles = {single};
    return t::to_string(t::build_ocsp(issuer, spec));
  };
  struct Case {
    const char* name;
    t::OcspStatus ca_status;
    v::VerdictTr verdict;
    v::SubIndication sub;
  };
  const Case cases[] = {
      {"CA good", t::OcspStatus::Good, v::VerdictTr::Gecerli, v::SubIndication::None},
      {"CA revoked", t::OcspStatus::Revoked, v::VerdictTr::Dogrulanamadi, v::SubIndication::RevokedCaNoPoe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::TempDir dir;
    t::SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    t::write_file(dir / "leaf.pem", t::cert_pem_of(leaf.der));
    t::write_file(dir / "leaf.key", t::key_pem(leaf.key));
    t::write_file(dir / "chain-ca.pem", t::cert_pem_of(ca.der));
    // Signs with the leaf made above in place of the PDF builder's own signer. The -certfile
    // option puts the CA certificate into the CMS, so a path from leaf to root can be built.
    pdf.value_hook = [&](const std::filesystem::path& covered, const std::string&) {
      return t::to_string(t::openssl_output({"openssl", "cms", "-sign", "-binary", "-cades", "-in", covered.string(),
                                             "-signer", (dir / "leaf.pem").string(), "-inkey", (dir / "leaf.key").string(),
                                             "-certfile", (dir / "chain-ca.pem").string(), "-outform", "DER", "-out",
                                             (dir / "chain.der").string()},
                                            dir / "chain.der"));
    };
    ASSERT_TRUE(pdf.sign());
    // Must follow sign(), since the security store is appended to the signed file. The CA answers
    // for the leaf and the root for the CA.
    pdf.add_dss({t::to_string(ca.der)}, {ocsp(ca, leaf, t::OcspStatus::Good), ocsp(root, ca, c.ca_status)});
    const auto r = v::verify_file_dispatch(t::to_bytes(pdf.bytes()), std::nullopt, {root.der}, now);
    ASSERT_EQ(r.signatures.size(), 1u);
    const auto& s = r.signatures[0];
    EXPECT_EQ(s.verdict, c.verdict) << s.note.value_or("");
    EXPECT_EQ(s.sub_indication, c.sub);
    // Good even in the revoked row, which shows that the CA's revocation is reported apart from
    // the signer's status.
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
    // The signature carries no timestamp, so nothing proves it older than the CA's revocation, and
    // the result is unverifiable instead of valid.
    if (c.ca_status == t::OcspStatus::Revoked) {
      ASSERT_TRUE(s.ca_revocation);
      EXPECT_EQ(s.ca_revocation->subject_cn, "Zincir Ara");
      ASSERT_TRUE(s.note);
      EXPECT_TRUE(s.note->starts_with(
          "Zincirdeki bir ara sertifika iptal edilmiş; imzanın bu iptalden önce var olduğu kanıtlanamadı."))
          << *s.note;
    } else {
      EXPECT_FALSE(s.ca_revocation);
      // Full user-anchor assurance, without the revocation-unchecked variant, since both
      // certificates have a good answer.
      EXPECT_EQ(s.assurance, v::Assurance::UserAnchor);
    }
  }
}

}  // namespace
