// Proof of existence from content timestamps: accuracy taken off genTime, only trusted and binding tokens
// whose authority is not revoked, the online slot restored after an authority under a user root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/der.h"
#include "cms/openssl_cms_attributes.h"
#include "support/revocation_pki.h"
#include "verify/online/online_context.h"
#include "verify/timestamp_proof.h"
#include "verify/tsa_token_builder.h"
#include "x509/sig_alg.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace der = dravik_qes_core::asn1::der;
using Bytes = std::vector<std::uint8_t>;
using dravik_qes_core::x509::compute_digest;
using dravik_qes_core::x509::DigestAlgId;

const Bytes kContent = {'i', 'c', 'e', 'r', 'i', 'k'};
const std::int64_t kGen = t::utc(2025, 6, 1, 12);
const std::int64_t kNow = t::utc(2026, 1, 1);

// The pools with a response of the root that the authority's certificate is good, made a minute after kGen.
v::SignerEvidence authority_good(const t::TsaPki& pki) {
  t::OcspSpec ocsp;
  ocsp.produced_at = kGen + 60;
  t::OcspSingleSpec single;
  single.serial = t::serial_of(pki.tsa.der);
  single.issuer = &pki.root;
  single.this_update = kGen + 60;
  single.next_update = kGen + 86400;
  ocsp.singles = {single};
  v::SignerEvidence pools;
  pools.ocsps = {t::build_ocsp(pki.root, ocsp)};
  return pools;
}

TEST(TimestampProof, AccuracyTrustAndTheOnlineSlot) {
  t::TempDir dir;
  const t::TsaPki pki = t::make_tsa_pki(dir.path(), "p");
  auto token = [&](const Bytes& over, std::optional<Bytes> accuracy) {
    t::TstSpec spec;
    spec.hashed = compute_digest(DigestAlgId::Sha256, over);
    spec.after_gen_time = accuracy;
    return t::sign_tst(dir.path(), pki, t::tst_info_der(spec));
  };
  const Bytes with_accuracy =
      token(kContent, der::sequence({der::integer_from_content({1}), der::tlv(0x80, Bytes{0x01, 0xf4})}));
  const Bytes zero_millis = token(kContent, der::sequence({der::tlv(0x80, Bytes{0x00})}));
  const Bytes other_data = token(Bytes{'x'}, std::nullopt);
  ASSERT_FALSE(with_accuracy.empty());
  const v::SignerEvidence pools = authority_good(pki);
  const Bytes digest = compute_digest(DigestAlgId::Sha256, kContent);

  auto run = [&](const std::vector<Bytes>& tokens) {
    std::vector<v::TimestampCandidate> candidates;
    for (const auto& tk : tokens) candidates.push_back({tk, digest});
    return v::timestamp_proof_of_existence(candidates, pools, {}, {pki.root.der}, kNow);
  };
  auto s = run({with_accuracy});
  EXPECT_EQ(s.outcome, v::TimestampProofSummary::Outcome::NoneCheckedOnline);
  EXPECT_EQ(s.latest_earliest, kGen - 2);
  EXPECT_EQ(s.latest_gen_time, kGen);
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(run({zero_millis}).outcome, v::TimestampProofSummary::Outcome::NoAcceptedTimestamp);
  EXPECT_EQ(run({other_data}).outcome, v::TimestampProofSummary::Outcome::NoAcceptedTimestamp);
  // Without the authority's status the token proves nothing.
  std::vector<v::TimestampCandidate> bare = {{with_accuracy, digest}};
  EXPECT_EQ(v::timestamp_proof_of_existence(bare, {}, {}, {pki.root.der}, kNow).outcome,
            v::TimestampProofSummary::Outcome::NoAcceptedTimestamp);

  // An authority under a root that is not built in: judged offline, and the slot is put back.
  v::online::OnlineContext context;
  v::online::OnlineContext* before = v::online::online_context_install(&context);
  s = run({with_accuracy});
  EXPECT_EQ(s.outcome, v::TimestampProofSummary::Outcome::NoneCheckedOnline);
  EXPECT_EQ(v::online::online_context_current(), &context);
  v::online::online_context_restore(before);
  EXPECT_EQ(v::online::online_context_current(), before);

  // Switched off, or without content timestamps: nothing accepted, nothing pending.
  const std::span<const std::uint8_t> parts[] = {kContent};
  s = v::signer_timestamp_proof(false, with_accuracy, 0, v::CoveredParts(parts), std::nullopt, {pki.root.der}, {}, pools, kNow);
  EXPECT_EQ(s.outcome, v::TimestampProofSummary::Outcome::NoAcceptedTimestamp);
  EXPECT_TRUE(s.pending.empty());
  s = v::signer_timestamp_proof(true, with_accuracy, 0, v::CoveredParts(parts), std::nullopt, {pki.root.der}, {}, pools, kNow);
  EXPECT_EQ(s.outcome, v::TimestampProofSummary::Outcome::NoAcceptedTimestamp);
  // The certificates of a signature's first timestamp token.
  EXPECT_TRUE(v::signature_timestamp_certificates(Bytes{1, 2, 3}).empty());
}

// A content timestamp is a signed attribute: found there in a signature made by OpenSSL, it proves when the content
// existed; the same token among the unsigned attributes is no content timestamp.
TEST(TimestampProof, ContentTimestampOfARealSignature) {
  t::TempDir dir;
  const t::TsaPki pki = t::make_tsa_pki(dir.path(), "c");
  t::TstSpec spec;
  spec.hashed = compute_digest(DigestAlgId::Sha256, kContent);
  spec.after_gen_time = der::sequence({der::integer_from_content({1}), der::tlv(0x80, Bytes{0x01, 0xf4})});
  const Bytes token = t::sign_tst(dir.path(), pki, t::tst_info_der(spec));
  ASSERT_FALSE(token.empty());
  const v::SignerEvidence pools = authority_good(pki);
  const t::OpensslPki signer = t::openssl_pki(dir.path(), "cs", "ec:P-256");
  const std::span<const std::uint8_t> parts[] = {kContent};
  struct Case {
    const char* name;
    bool signed_attr;
    v::TimestampProofSummary::Outcome outcome;
  };
  const Case cases[] = {
      {"among the signed attributes", true, v::TimestampProofSummary::Outcome::NoneCheckedOnline},
      {"among the unsigned attributes", false, v::TimestampProofSummary::Outcome::NoAcceptedTimestamp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cms = t::openssl_cms_with_attributes(
        signer, std::string_view(reinterpret_cast<const char*>(kContent.data()), kContent.size()),
        {{"1.2.840.113549.1.9.16.2.20", token, c.signed_attr}});
    ASSERT_FALSE(cms.empty());
    const auto s =
        v::signer_timestamp_proof(true, cms, 0, v::CoveredParts(parts), std::nullopt, {pki.root.der}, {}, pools, kNow);
    EXPECT_EQ(s.outcome, c.outcome);
    if (c.outcome != v::TimestampProofSummary::Outcome::NoAcceptedTimestamp) {
      ASSERT_EQ(s.accepted.size(), 1u);
      EXPECT_EQ(s.latest_earliest, kGen - 2);
      EXPECT_EQ(s.latest_gen_time, kGen);
    }
  }
}

}  // namespace
