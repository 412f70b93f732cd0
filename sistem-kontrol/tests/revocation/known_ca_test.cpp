// The known-authority host rule and the fixed tables it works with.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "revocation/known_ca.h"
#include "url/probe_policy.h"

namespace {

using namespace dravik_sistem_kontrol::revocation;

TEST(KnownCa, HostRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"kamusm.gov.tr", true},
      {"depo.kamusm.gov.tr", true},
      {"a.b.c.kamusm.gov.tr", true},
      {"DEPO.KamuSM.GOV.TR", true},
      {".kamusm.gov.tr", true},  // "." + domain is a suffix and the host is longer
      {"xkamusm.gov.tr", false},
      {"kamusm.gov.tr.", false},
      {"kamusm.gov.tr ", false},
      {" kamusm.gov.tr", false},
      {"", false},
      {"gov.tr", false},
      {"kamusm.gov.tr.evil.com", false},
      {"ocsp.e-tugra.com", true},
      {"crl.e-tugra.com.tr", true},
      {"İ.kamusm.gov.tr", true},  // bytes other than ASCII capitals stay as they are
      {"KAMUSM.GOV.TR", true},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(is_known_ca_host(host), want) << "[" << host << "]";
}

TEST(KnownCa, TablesFollowTheirRules) {
  std::set<std::string> domains;
  for (auto d : kKnownCaDomains) {
    EXPECT_NE(d.find('.'), std::string_view::npos) << d;
    for (char c : d) EXPECT_FALSE(c >= 'A' && c <= 'Z') << d;
    EXPECT_TRUE(dravik_qes_core::url::is_public_domain_name(d)) << d;
    domains.insert(std::string(d));
  }
  EXPECT_EQ(domains.size(), 7u);
  std::set<std::string> hosts;
  for (auto h : kFallbackRevocationHosts) {
    EXPECT_TRUE(is_known_ca_host(h)) << h;
    EXPECT_TRUE(dravik_qes_core::url::is_public_domain_name(h)) << h;
    hosts.insert(std::string(h));
  }
  EXPECT_EQ(hosts.size(), 14u);
}

}  // namespace
