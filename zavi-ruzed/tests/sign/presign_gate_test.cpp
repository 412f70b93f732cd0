// The pre-sign gate against certificates made in the test and CRLs served on 127.0.0.1: the decision
// order, stale evidence, added roots, revoked and on-hold certificates as `openssl ca` lists them, unreadable
// input, the switch, and the reachability probe.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <future>

#include "auth/session_manager.h"
#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "runtime/runtime.h"
#include "sign/presign_gate.h"
#include "support/closed_port.h"
#include "support/openssl_ca.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez::sign;
namespace kit = dravik_test;
using Der = std::vector<std::uint8_t>;

struct Pki {
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  kit::CrlServer server;
  kit::Issued root = kit::make_root("Deneme Kök", now - 3600, now + 86400 * 365);

  Der leaf_for(const std::string& crl_path) {
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Deneme İmzacı"}};
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    spec.extensions = kit::leaf_extensions();
    spec.extensions.emplace_back("crlDistributionPoints", "URI:" + server.url(crl_path));
    return kit::issue(root, spec).der;
  }
  void serve_crl(const std::string& path, std::int64_t this_update, std::int64_t next_update) {
    server.serve(path, kit::make_crl(root.subject, root.key, this_update, next_update), kit::CrlServe::Der);
  }
  // The served CRLs are on 127.0.0.1, which only the tests' host switch lets the gate reach.
  ChainVerdict check(const Der& leaf, const std::vector<Der>& trust, const std::vector<Der>& extra, std::int64_t at,
                     const std::vector<Der>& pool = {},
                     dravik_qes_core::lta::DocumentHosts hosts = dravik_qes_core::lta::DocumentHosts::AnyForTests) {
    auto client = dravik_zozo_derez::auth::SessionManager::blocking_http_client();
    EXPECT_TRUE(client);
    return presign_chain_check(leaf, pool, trust, extra, {}, at, *client, hosts);
  }
};

TEST(PresignGate, DecisionOrderOverServedCrls) {
  Pki pki;
  pki.serve_crl("/fresh.crl", pki.now - 60, pki.now + 3600);
  // Issued before the certificate itself: no longer fresh evidence for it, still saying good.
  pki.serve_crl("/stale.crl", pki.now - 7200, pki.now + 3600);
  const Der fresh = pki.leaf_for("/fresh.crl");
  const Der stale = pki.leaf_for("/stale.crl");
  const Der absent = pki.leaf_for("/absent.crl");
  const std::vector<Der> root{pki.root.der};

  // Trusted through a root the user added: verified, and the added root is named.
  EXPECT_EQ(pki.check(fresh, root, root, pki.now), (ChainVerdict{GateStatus::Verified, false, true}));
  // The same chain without extra roots never reports one.
  EXPECT_EQ(pki.check(fresh, root, {}, pki.now), (ChainVerdict{GateStatus::Verified, false, false}));
  // Only stale evidence, saying good.
  EXPECT_EQ(pki.check(stale, root, {}, pki.now), (ChainVerdict{GateStatus::Verified, true, false}));
  // No evidence at all.
  EXPECT_EQ(pki.check(absent, root, root, pki.now).status, GateStatus::Unverifiable);
  EXPECT_GE(pki.server.requests("/absent.crl"), 1u);
  // Not chaining to anything trusted.
  EXPECT_EQ(pki.check(fresh, {}, {}, pki.now).status, GateStatus::Untrusted);
  // Validity is judged before trust.
  EXPECT_EQ(pki.check(fresh, {}, {}, pki.now + 86400 * 60).status, GateStatus::Expired);
  EXPECT_EQ(pki.check(fresh, root, {}, pki.now - 86400).status, GateStatus::NotYetValid);
}

// Revocation is judged first: a certificate the CRL revokes or holds is refused as such even when its validity
// is over, has not begun, or its chain ends in no trusted root (the root then only travels with the card).
TEST(PresignGate, RevokedAndOnHoldCertificatesWhateverElseIsWrong) {
  Pki pki;
  dravik_zozo_derez::testsupport::ScratchHome home;
  dravik_zozo_derez::testsupport::OpensslCa ca(home.path(), pki.root);
  const Der revoked = pki.leaf_for("/ca.crl");
  const Der held = pki.leaf_for("/ca.crl");
  ca.revoke(revoked, dravik_zozo_derez::testsupport::OpensslCa::Reason::KeyCompromise);
  ca.revoke(held, dravik_zozo_derez::testsupport::OpensslCa::Reason::Hold);
  pki.server.serve("/ca.crl", ca.crl(), kit::CrlServe::Der);
  const std::vector<Der> root{pki.root.der};
  const std::int64_t later = pki.now + 86400 * 60;
  struct Row {
    const char* name;
    const Der* leaf;
    std::vector<Der> trust;
    std::int64_t at;
    GateStatus status;
  };
  const Row rows[] = {
      {"revoked", &revoked, root, pki.now, GateStatus::Revoked},
      {"on hold", &held, root, pki.now, GateStatus::Suspended},
      {"revoked, chain untrusted", &revoked, {}, pki.now, GateStatus::Revoked},
      {"on hold, chain untrusted", &held, {}, pki.now, GateStatus::Suspended},
      {"revoked, expired and untrusted", &revoked, {}, later, GateStatus::Revoked},
      {"on hold, expired", &held, root, later, GateStatus::Suspended},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(pki.check(*r.leaf, r.trust, {}, r.at, root), (ChainVerdict{r.status, false, false}));
  }
}

TEST(PresignGate, GarbageIsMalformedAndFetchesNothing) {
  Pki pki;
  pki.serve_crl("/fresh.crl", pki.now - 60, pki.now + 3600);
  Der garbage = pki.leaf_for("/fresh.crl");
  garbage.resize(garbage.size() / 2);
  EXPECT_EQ(pki.check(garbage, {pki.root.der}, {}, pki.now), (ChainVerdict{GateStatus::Malformed, false, false}));
  EXPECT_EQ(pki.check(Der{0x30, 0x00}, {pki.root.der}, {}, pki.now).status, GateStatus::Malformed);
  EXPECT_EQ(pki.server.requests("/fresh.crl"), 0u);
}

// The card's certificates (or a signing server's) pick the addresses the gate fetches from: under the public-host
// rule a certificate naming a CRL on 127.0.0.1 sends nothing there, in any of the forms that name loopback, and
// the gate then has no evidence. Under the tests' switch the same listener answers, so the silence is the rule's.
TEST(PresignGate, OwnChainFetchesFollowThePublicHostRule) {
  Pki pki;
  pki.serve_crl("/own.crl", pki.now - 60, pki.now + 3600);
  const std::string listener = pki.server.url("/own.crl").substr(std::string("http://").size());  // 127.0.0.1:P/own.crl
  const std::string port_and_path = listener.substr(listener.find(':'));
  const std::vector<Der> root{pki.root.der};
  for (const std::string& url : {"http://" + listener, "http://localhost" + port_and_path, "http://127.1" + port_and_path,
                                 "http://2130706433" + port_and_path, "http://[::ffff:127.0.0.1]" + port_and_path}) {
    SCOPED_TRACE(url);
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Deneme İmzacı"}};
    spec.not_before = pki.now - 3600;
    spec.not_after = pki.now + 86400 * 30;
    spec.extensions = kit::leaf_extensions();
    spec.extensions.emplace_back("crlDistributionPoints", "URI:" + url);
    const Der leaf = kit::issue(pki.root, spec).der;
    EXPECT_EQ(pki.check(leaf, root, {}, pki.now, {}, dravik_qes_core::lta::DocumentHosts::PublicOnly).status,
              GateStatus::Unverifiable);
    EXPECT_EQ(pki.server.requests("/own.crl"), 0u);
  }
  const Der leaf = pki.leaf_for("/own.crl");
  EXPECT_EQ(pki.check(leaf, root, {}, pki.now).status, GateStatus::Verified);
  EXPECT_EQ(pki.server.requests("/own.crl"), 1u);
}

GateOutcome run_gate(GateInput input, std::string origin) {
  dravik_zozo_derez::runtime::Runtime rt{2};
  std::promise<GateOutcome> p;
  auto f = p.get_future();
  asio::co_spawn(rt.io(), presign_gate_check(rt, std::move(input), std::move(origin)),
                 [&p](std::exception_ptr e, GateOutcome v) {
                   if (e) {
                     p.set_exception(e);
                   } else {
                     p.set_value(v);
                   }
                 });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  return f.get();
}

TEST(PresignGate, EmptySwitchValueDisablesWithoutLooking) {
  ASSERT_EQ(::setenv(kDisableGateEnv, "", 1), 0);
  GateOutcome out = run_gate(GateInput{Der{0x01, 0x02}, {}, 0}, dravik_zozo_derez::testsupport::closed_origin());
  ::unsetenv(kDisableGateEnv);
  EXPECT_TRUE(out.gate_disabled);
  EXPECT_EQ(gate_status(out), GateStatus::Verified);  // the garbage was never read
  EXPECT_EQ(out.network, static_cast<std::uint8_t>(Reachability::NotChecked));
  EXPECT_FALSE(out.stale_revocation_evidence);
  EXPECT_FALSE(out.verified_through_added_root);

  // Switched on again, the same garbage is malformed and the probe does not run.
  GateOutcome on = run_gate(GateInput{Der{0x01, 0x02}, {}, 0}, dravik_zozo_derez::testsupport::closed_origin());
  EXPECT_FALSE(on.gate_disabled);
  EXPECT_EQ(gate_status(on), GateStatus::Malformed);
  EXPECT_EQ(on.network, static_cast<std::uint8_t>(Reachability::NotChecked));
}

// The gate itself takes the host rule from the origin it serves: the tests' loopback server origin lets it reach
// the CRL on 127.0.0.1 (the certificate then fails only on trust, its root being nobody's).
TEST(PresignGate, TheTestServersOriginLetsTheGateReachLoopback) {
  Pki pki;
  pki.serve_crl("/gate.crl", pki.now - 60, pki.now + 3600);
  GateOutcome out = run_gate(GateInput{pki.leaf_for("/gate.crl"), {}, pki.now},
                             dravik_zozo_derez::testsupport::closed_origin());
  EXPECT_EQ(gate_status(out), GateStatus::Untrusted);
  EXPECT_EQ(pki.server.requests("/gate.crl"), 1u);
}

TEST(PresignGate, ProbeTellsClosedFromOpenPorts) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string open = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api";
  EXPECT_TRUE(api_reachability_probe(open));
  EXPECT_FALSE(api_reachability_probe(dravik_zozo_derez::testsupport::closed_origin()));
  EXPECT_FALSE(api_reachability_probe("not an origin"));
  ::close(fd);
}

TEST(PresignGate, OriginHosts) {
  EXPECT_EQ(origin_host("https://api.example.com"), (OriginHost{"api.example.com", 443}));
  EXPECT_EQ(origin_host("HTTPS://api.example.com:8443/x"), (OriginHost{"api.example.com", 8443}));
  EXPECT_EQ(origin_host("http://127.0.0.1/"), (OriginHost{"127.0.0.1", 80}));
  EXPECT_EQ(origin_host("https://[::1]:9000"), (OriginHost{"::1", 9000}));
  for (const char* bad : {"", "api.example.com", "ftp://x", "https://", "https://:443", "https://u@h", "https://h:0",
                          "https://h:70000", "https://h:8a"}) {
    EXPECT_FALSE(origin_host(bad)) << bad;
  }
}

}  // namespace
