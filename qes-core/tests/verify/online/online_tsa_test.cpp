// The timestamp authority's chain under an online context: the undecided authority certificate is asked
// about when the context allows timestamp-authority queries, and an answer that settles nothing is marked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kit/log_capture.h"
#include "support/revocation_pki.h"
#include "verify/online/crl_fetcher.h"
#include "verify/online/online_context.h"
#include "verify/tsa_revocation.h"
#include "verify/tsa_token_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace o = dravik_qes_core::verify::online;
namespace t = dravik_test;
using o::FetchFailure;
using Bytes = std::vector<std::uint8_t>;

const std::int64_t kGen = t::utc(2025, 6, 1, 12);
const std::int64_t kNow = t::utc(2026, 1, 1);
const std::string kCaCrl = "http://crl.tsa.test/ca.crl";

using t::CrlFetcher;

class OnlineTsa : public ::testing::Test {
 protected:
  void SetUp() override {
    pki = t::make_tsa_chain_pki(dir.path(), "o", {{"crlDistributionPoints", "URI:" + kCaCrl}});
    t::TstSpec spec;
    spec.hashed = Bytes(32, 9);
    token = t::sign_tst(dir.path(), pki.signer, t::tst_info_der(spec));
    ASSERT_FALSE(token.empty());
    // The root's word on the issuing CA travels with the signature; the authority itself is open.
    t::CrlSpec root_crl{t::utc(2025, 7, 1), t::utc(2025, 8, 1), {}, {}};
    pools.certificates = {pki.ca.der};
    pools.crls = {t::build_crl(pki.root, root_crl)};
    context = o::online_context_new(fetcher, nullptr, kNow);
    const auto at = std::chrono::steady_clock::now();
    context.clock = std::make_shared<const o::OnlineClock>([at] { return at; });
  }
  v::TsaRevocationOutcome check() {
    const o::OnlineContextInstalled installed(&context);
    return v::tsa_revocation_check(token, pools, {}, {pki.root.der}, kGen, kNow);
  }
  std::string ca_crl(std::vector<t::CrlEntrySpec> entries) const {
    const Bytes der = t::build_crl(pki.ca, t::CrlSpec{kNow - 60, kNow + 86400, std::move(entries), {}});
    return std::string(der.begin(), der.end());
  }

  t::TempDir dir;
  t::TsaChainPki pki;
  Bytes token;
  v::SignerEvidence pools;
  std::shared_ptr<CrlFetcher> fetcher = std::make_shared<CrlFetcher>();
  o::OnlineContext context;
};

TEST_F(OnlineTsa, SwitchOffMeansNoQuery) {
  const auto out = check();
  ASSERT_EQ(v::tsa_revocation_tag(out), 3);
  EXPECT_TRUE(std::get<v::TsaUnchecked>(out).query_eligible);
  EXPECT_TRUE(fetcher->calls.empty());
}

TEST_F(OnlineTsa, AnswerSettlesTheAuthority) {
  context.check_timestamp_authorities = true;
  fetcher->bodies[kCaCrl] = ca_crl({});
  EXPECT_EQ(v::tsa_revocation_tag(check()), 2);
  EXPECT_EQ(fetcher->calls, std::vector<std::string>{kCaCrl});

  // Revoked after the token, with an earlier invalidity date: revoked at that date.
  OnlineTsa::context = o::online_context_new(fetcher, nullptr, kNow);
  context.check_timestamp_authorities = true;
  const std::int64_t invalid_from = t::utc(2025, 5, 20);
  fetcher->bodies[kCaCrl] = ca_crl({{t::serial_of(pki.tsa.der), t::utc(2025, 6, 25), 1, {t::invalidity_ext(invalid_from)}}});
  const auto revoked = check();
  ASSERT_EQ(v::tsa_revocation_tag(revoked), 1);
  EXPECT_EQ(std::get<v::TsaRevokedAt>(revoked).time, invalid_from);
}

TEST_F(OnlineTsa, FailedQueryIsLoggedMarkedAndRemembered) {
  context.check_timestamp_authorities = true;  // nothing served: no response
  const std::string log = t::capture_log("dravik_qes_core::verify::online=info", [&] { check(); });
  EXPECT_NE(log.find("zaman damgası TSA iptal sorgusu: NO_RESPONSE"), std::string::npos) << log;
  const auto out = check();
  ASSERT_EQ(v::tsa_revocation_tag(out), 3);
  EXPECT_TRUE(std::get<v::TsaUnchecked>(out).online_unusable);
  EXPECT_EQ(fetcher->calls.size(), 1u);
  // The memo answers for the authority from now on.
  EXPECT_TRUE(std::get<v::TsaUnchecked>(check()).online_unusable);
  EXPECT_EQ(fetcher->calls.size(), 1u);
}

}  // namespace
