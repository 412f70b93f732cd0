// RFC 3161 tokens from `openssl ts -reply`: the TSA certificate bound through signingCertificateV2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/der.h"
#include "cms/ess_read.h"
#include "cms/openssl_cms.h"
#include "cms/signed_data.h"
#include "cms/signer_check.h"
#include "support/temp_dir.h"

namespace {

namespace cms = dravik_qes_core::cms;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;
using Outcome = dravik_qes_core::x509::SignerInfoOutcome;

// Has the openssl tool issue a timestamp token and checks that its signer is tied to the TSA
// certificate by hash. token() runs the query and reply steps through files in one directory and
// gives empty bytes if the query fails. The test then parses the token, hashes its TSTInfo, takes
// a matcher from the first signer and hands these to ess_binding_for_timestamp. The two loop
// passes cover a token that carries its certificate and one that does not.
Bytes token(const std::filesystem::path& dir, const t::OpensslPki& tsa, bool with_cert) {
  t::write_file(dir / "tsa.cnf",
                "[ tsa ]\ndefault_tsa = t1\n[ t1 ]\nserial = " + (dir / "serial").string() +
                    "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                    "ess_cert_id_alg = sha256\ness_cert_id_chain = no\n");
  t::write_file(dir / "serial", "01\n");
  t::write_file(dir / "data.txt", "zaman damgasi");
  std::vector<std::string> query = {"openssl", "ts", "-query", "-data", dir / "data.txt", "-sha256", "-out", dir / "q.tsq"};
  // The last two entries are -out and its path, so inserting at end() - 2 puts -cert before that
  // pair instead of splitting it.
  if (with_cert) query.insert(query.end() - 2, "-cert");
  if (t::run_command(query).exit_code != 0) return {};
  // With -token_out the file holds the bare CMS token, not the response that wraps it with a
  // status.
  return t::openssl_output({"openssl", "ts", "-reply", "-config", dir / "tsa.cnf", "-queryfile", dir / "q.tsq", "-inkey",
                            tsa.leaf_key, "-signer", tsa.leaf_pem, "-token_out", "-out", dir / "tok.der"},
                           dir / "tok.der");
}

TEST(TimestampToken, TsaCertificateBoundThroughEss) {
  t::TempDir dir;
  // openssl ts refuses a signer certificate whose extended key usage is not a critical
  // timeStamping.
  auto tsa = t::openssl_pki(dir.path(), "tsa", "ec:P-256", {"extendedKeyUsage=critical,timeStamping"});
  for (bool with_cert : {true, false}) {
    SCOPED_TRACE(with_cert ? "certificate in the token" : "certificate only among the extra ones");
    const Bytes tok = token(dir.path(), tsa, with_cert);
    ASSERT_FALSE(tok.empty());
    auto sd = cms::cms_parse_signed_data(tok);
    ASSERT_TRUE(sd) << sd.error();
    ASSERT_EQ(sd->econtent_type, "1.2.840.113549.1.9.16.1.4");
    ASSERT_TRUE(sd->econtent);
    auto tst = dravik_qes_core::asn1::der::whole_element(*sd->econtent, 0x04);
    ASSERT_TRUE(tst);
    // The digest covers the content of the OCTET STRING without its tag and length, as a CMS
    // message digest does.
    const Bytes tst_digest = dravik_qes_core::x509::compute_digest(dravik_qes_core::x509::DigestAlgId::Sha256, tst->content);
    const auto& si = sd->signer_infos[0];
    const auto holder = cms::ess_matcher_for(si);
    const auto matcher = holder.matcher();
    ASSERT_TRUE(matcher);
    EXPECT_EQ(holder.hash->cert_hash,
              dravik_qes_core::x509::compute_digest(dravik_qes_core::x509::DigestAlgId::Sha256, tsa.leaf_der));
    auto r = cms::ess_binding_for_timestamp(*sd, si, &*matcher, {tsa.leaf_der}, std::span<const std::uint8_t>(tst_digest));
    EXPECT_EQ(r.outcome, Outcome::verified()) << r.outcome.text;
    ASSERT_TRUE(r.signer);
    EXPECT_EQ(r.signer->second, tsa.leaf_der);
    // Without the attribute's hash the extra certificates are not searched.
    r = cms::ess_binding_for_timestamp(*sd, si, nullptr, {tsa.leaf_der}, std::span<const std::uint8_t>(tst_digest));
    if (with_cert) {
      EXPECT_EQ(r.outcome, Outcome::verified());
    } else {
      EXPECT_EQ(r.outcome, Outcome::unsupported("signer certificate not bound by ESS"));
    }
    // A TSTInfo digest that is not the token's.
    Bytes other = tst_digest;
    // One flipped bit keeps the length at 32 bytes, so only the value is wrong, and the mismatch
    // must show although the certificate still matches.
    other[0] ^= 1;
    r = cms::ess_binding_for_timestamp(*sd, si, &*matcher, {tsa.leaf_der}, std::span<const std::uint8_t>(other));
    EXPECT_EQ(r.outcome, Outcome::digest_mismatch());
  }
}

}  // namespace
