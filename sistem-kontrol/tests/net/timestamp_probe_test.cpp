// The timestamp half of the timestamp and revocation step against the kit's time-stamping authority served
// over HTTPS under a made-up name: a reachable server gets one HEAD of its root and no timestamp request; one
// that answers garbage is named in the failure.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/timestamp_step.h"
#include "kit/loopback_tls.h"
#include "kit/tsa_server.h"
#include "support/probe_rig.h"
#include "support/probe_server.h"

namespace {

using namespace probe_test;
namespace engine = dravik_sistem_kontrol::engine;
namespace real = dravik_sistem_kontrol::real;

constexpr const char* kTsaName = "zd.eshs-ornek.com.tr";

// Holds the CA and the server's TLS material. SetUp fills tls before a test body hands its address
// to KitTsa, and probe() passes the same CA to the network side.
class TimestampProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string problem = HostsFile::preload_problem();
    ASSERT_TRUE(problem.empty()) << problem;
    HostsFile::instance().map(kTsaName, {"127.0.0.1"});
    // The certificate is valid from an hour ago until a day from now, so small clock differences
    // do not matter.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const ServerTls server = issue_server(ca, {kTsaName}, now - 3600, now + 86400);
    tls.cert_pem = cert_pem(server);
    tls.key_pem = key_pem(server);
  }
  void TearDown() override { EXPECT_TRUE(lookups_settled()); }

  real::RevocationProbe probe(const dravik_test::KitTsa& tsa, const std::string& url) {
    // Pairing port 443 with the kit server's port lets the URLs leave the port out.
    auto net = make_net(loopback_fence({{443, tsa.port()}}, ca.ca_pem));
    engine::CheckTargets targets;
    targets.tsa = engine::TsaDirect{url};
    real::RevocationProbe p;
    // A leftover failure is planted so that a successful probe has to clear it, not merely leave
    // it alone.
    p.tsa_failure = "from an earlier probe";
    engine::probe_timestamp_target(targets, engine::CheckRun{}, *net, p);
    return p;
  }

  ProbeCa ca = make_probe_ca();
  dravik_test::LoopbackTls tls;
};

TEST_F(TimestampProbe, DirectHttpsSendsOneHeadOfTheRoot) {
  dravik_test::KitTsa tsa(dravik_test::make_tsa_identity(), &tls);
  // The path and query are there to be dropped: the request line checked below asks for "/" alone.
  const auto p = probe(tsa, std::string("https://") + kTsaName + "/tsa/v1?kimlik=1");
  EXPECT_EQ(p.tsa_failure, std::nullopt);
  EXPECT_FALSE(p.tsa_not_probed);
  const auto heads = tsa.request_heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("HEAD / HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find(std::string("\r\nHost: ") + kTsaName), std::string::npos) << heads[0];
  // No timestamp request: the request carried no body.
  ASSERT_EQ(tsa.requests().size(), 1u);
  EXPECT_TRUE(tsa.requests()[0].empty());
}

TEST_F(TimestampProbe, GarbageAnswerNamesTheHost) {
  dravik_test::KitTsa tsa(dravik_test::make_tsa_identity(), &tls);
  dravik_test::TsaKnobs knobs;
  // The space after \x01 ends the hex escape; without it the 'b' would be read as another hex
  // digit.
  knobs.raw_answer = "\x01 bu bir HTTP yanıtı değil\r\n\r\n";
  tsa.set_knobs(knobs);
  const auto p = probe(tsa, std::string("https://") + kTsaName + "/");
  // Only the host name is stored, without scheme or path, because it goes straight into the user's
  // message below.
  EXPECT_EQ(p.tsa_failure, std::optional<std::string>(kTsaName));
  EXPECT_FALSE(p.tsa_not_probed);
  EXPECT_EQ(tsa.request_heads().size(), 1u);

  const auto row = engine::summarize_timestamp_revocation(p);
  EXPECT_EQ(row.status, engine::StepStatus::Fail);
  EXPECT_EQ(row.remedy, engine::RemedyCode::TsaErisilemiyor);
  EXPECT_EQ(row.detail, std::string("Zaman damgası sunucusuna ulaşılamıyor: ") + kTsaName + ".");
}

}  // namespace
