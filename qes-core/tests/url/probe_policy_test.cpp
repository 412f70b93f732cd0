// The address rules for outgoing requests: URL form, host names and resolved addresses, at their boundaries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "url/probe_policy.h"

namespace {

using namespace dravik_qes_core::url;

// Pins down which outgoing requests are allowed, in three layers: resolved addresses, host names
// and whole URLs. The address tests turn text into socket addresses with address() and pass them
// through judge(), where an empty result means allowed and a string is the reason for refusal. The
// host and URL tests call their functions directly with tables of accepted and refused input. The
// tables sit on the edges of the rules, so a range or length that is off by one fails a named row.
sockaddr_storage address(const std::string& text) {
  sockaddr_storage s{};
  if (text.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(443);
    // A mistyped address must fail here: the structure would otherwise stay all zero, which is
    // itself a refused address, and a row expecting refusal would pass for the wrong reason.
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr), 1) << text;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&s);
    in->sin_family = AF_INET;
    in->sin_port = htons(443);
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &in->sin_addr), 1) << text;
  }
  return s;
}

std::optional<std::string> judge(const std::vector<std::string>& texts) {
  std::vector<sockaddr_storage> list;
  for (const auto& t : texts) list.push_back(address(t));
  return non_public_address(list);
}

TEST(ProbePolicy, AddressTableAtItsBoundaries) {
  struct Case {
    const char* address;
    bool allowed;
  };
  // Each reserved row with its first and last address and a neighbour just outside.
  const std::vector<Case> cases = {
      {"0.0.0.0", false},        {"0.255.255.255", false},  {"1.0.0.0", true},
      {"9.255.255.255", true},   {"10.0.0.0", false},       {"10.255.255.255", false},
      {"11.0.0.0", true},        {"100.63.255.255", true},  {"100.64.0.0", false},
      {"100.127.255.255", false}, {"100.128.0.0", true},    {"126.255.255.255", true},
      {"127.0.0.1", false},      {"127.255.255.255", false}, {"128.0.0.0", true},
      {"169.253.255.255", true}, {"169.254.0.0", false},    {"169.254.255.255", false},
      {"169.255.0.0", true},     {"172.15.255.255", true},  {"172.16.0.0", false},
      {"172.31.255.255", false}, {"172.32.0.0", true},      {"192.0.0.0", false},
      {"192.0.0.255", false},    {"192.0.1.0", true},       {"192.0.2.0", false},
      {"192.0.2.255", false},    {"192.0.3.0", true},       {"192.88.98.255", true},
      {"192.88.99.0", false},    {"192.88.99.255", false},  {"192.88.100.0", true},
      {"192.167.255.255", true}, {"192.168.0.0", false},    {"192.168.255.255", false},
      {"192.169.0.0", true},     {"198.17.255.255", true},  {"198.18.0.0", false},
      {"198.19.255.255", false}, {"198.20.0.0", true},      {"198.51.99.255", true},
      {"198.51.100.0", false},   {"198.51.100.255", false}, {"198.51.101.0", true},
      {"203.0.112.255", true},   {"203.0.113.0", false},    {"203.0.113.255", false},
      {"203.0.114.0", true},     {"223.255.255.255", true}, {"224.0.0.0", false},
      {"239.255.255.255", false}, {"240.0.0.0", false},     {"255.255.255.254", false},
      {"255.255.255.255", false}, {"8.8.8.8", true},
      // IPv6: only 2000::/3 minus the documentation, Teredo/benchmarking, 6to4 and 3fff::/20 blocks.
      {"::", false},             {"::1", false},            {"1fff:ffff::1", false},
      {"2000::", true},          {"3fff:1000::1", true},    {"3fff:fff::1", false},
      {"4000::1", false},        {"fc00::1", false},        {"fe80::1", false},
      {"ff02::1", false},        {"2001::1", false},        {"2001:1ff:ffff::1", false},
      {"2001:200::1", true},     {"2001:db8::1", false},    {"2001:db9::1", true},
      {"2002::1", false},        {"2003::1", true},         {"2a00:1450::1", true},
      // Embedded IPv4 forms are judged by their IPv4 address.
      {"::ffff:8.8.8.8", true},  {"::ffff:10.0.0.5", false}, {"::ffff:127.0.0.1", false},
      {"64:ff9b::8.8.8.8", true}, {"64:ff9b::192.168.1.1", false}, {"64:ff9b:1::8.8.8.8", false},
      {"::8.8.8.8", false},
  };
  for (const auto& c : cases) {
    const auto verdict = judge({c.address});
    EXPECT_EQ(!verdict.has_value(), c.allowed) << c.address;
    if (verdict) {
      EXPECT_EQ(*verdict, "sk-blocked: izin verilmeyen adres") << c.address;
    }
  }
}

// An allowed entry must not cover for a reserved one, as a connection might use either. Both
// orders are tried, so looking at just the first or the last entry would fail.
TEST(ProbePolicy, OneReservedAddressRefusesTheWholeList) {
  // An empty list holds no bad address, yet it is refused, with a reason of its own.
  EXPECT_EQ(judge({}), "sk-blocked: adres yok");
  EXPECT_FALSE(judge({"8.8.8.8", "2a00:1450::1"}));
  EXPECT_TRUE(judge({"8.8.8.8", "10.0.0.5"}));
  EXPECT_TRUE(judge({"10.0.0.5", "8.8.8.8"}));
  EXPECT_TRUE(judge({"2a00:1450::1", "::1"}));
  // A family other than IPv4 and IPv6 cannot be judged by the tables, so it refuses the list even
  // behind an allowed address.
  sockaddr_storage unix_family{};
  unix_family.ss_family = AF_UNIX;
  std::vector<sockaddr_storage> odd = {address("8.8.8.8"), unix_family};
  EXPECT_TRUE(non_public_address(odd));
}

TEST(ProbePolicy, HostNameRule) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 61 + 3 dots + "com"... built to land exactly on 253 and 254 bytes.
  const std::string long253 = std::string(61, 'a') + "." + std::string(61, 'b') + "." + std::string(61, 'c') + "." +
                              std::string(63, 'd') + ".com";
  // Three labels of 61, their three dots, a label of 63 and ".com" give 183 + 3 + 63 + 4 = 253.
  // Putting "a" in front makes 254 while the first label grows to a legal 62, so that row fails on
  // total length alone.
  ASSERT_EQ(long253.size(), 253u);
  struct Case {
    std::string host;
    bool ok;
  };
  // The last label decides much here: it must be letters or a filled-in xn-- form, so "a.co1" and
  // "a.xn--" fail while "kok.xn--p1ai" passes. Local names such as localhost are refused in that
  // place in any case, but "a.localhost.com" is an ordinary name. Letters outside ASCII are
  // refused at this level.
  const std::vector<Case> cases = {
      {"example.com", true},       {"EXAMPLE.Com", true},        {"a.b.c.example", true},
      {"xn--drav-k-3ya.com", true}, {"kok.xn--p1ai", true},       {"a-b.com", true},
      {"example", false},          {"", false},                  {".example.com", false},
      {"example.com.", false},     {"a..com", false},            {"-a.com", false},
      {"a-.com", false},           {"a.c-m", false},             {"a.co1", false},
      {"a.xn-", false},            {"a.xn--", false},             {"a_b.com", false},
      {"[::1]", false},            {"127.0.0.1", false},         {"10.0.0.5", false},
      {"kok.local", false},        {"kok.LOCALHOST", false},     {"a.lan", false},
      {"a.home", false},           {"a.corp", false},            {"a.internal", false},
      {"a.localhost.com", true},   {label63 + ".com", true},     {label64 + ".com", false},
      {long253, true},             {"a" + long253, false},       {"dravık.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_domain_name(c.host), c.ok) << c.host;
}

TEST(ProbePolicy, UrlRuleReasonsInOrder) {
  const std::string pad = "https://example.com/" + std::string(2048 - 20, 'a');
  ASSERT_EQ(pad.size(), 2048u);
  struct Case {
    std::string url;
    std::string reason;  // empty: accepted
    // Compared for accepted rows only, which is why the refused ones leave it out.
    std::uint16_t port = 0;
  };
  const std::vector<Case> cases = {
      {"https://example.com/kok.crt", "", 443},
      {"HTTPS://EXAMPLE.com/", "", 443},
      {"http://example.com/", "", 80},
      {"http://example.com:443/", "", 443},
      {"https://example.com:80/", "", 80},
      {"https://example.com:443/", "", 443},
      {pad, "", 443},
      {pad + "a", "adres çok uzun"},
      {"https://exa mple.com/", "adres ayrıştırılamadı"},
      {"kok.crt", "adres ayrıştırılamadı"},
      {"ftp://example.com/", "yalnız http ve https"},
      {"wss://example.com/", "yalnız http ve https"},
      {"https://ali@example.com/", "kullanıcı bilgisi içeren adres"},
      {"https://:gizli@example.com/", "kullanıcı bilgisi içeren adres"},
      {"https://@example.com/", "", 443},
      {"https://127.0.0.1/", "ana makine alan adı değil"},
      {"https://0x7f.1/", "ana makine alan adı değil"},
      {"https://[::1]/", "ana makine alan adı değil"},
      {"https://kok.local/", "ana makine alan adı değil"},
      {"https://localhost/", "ana makine alan adı değil"},
      {"https://example.com:8443/", "yalnız 80 ve 443"},
      {"https://kök.example/", "", 443},
  };
  for (const auto& c : cases) {
    auto r = probe_url_check(c.url);
    if (c.reason.empty()) {
      // ASSERT, not EXPECT: r->port is read next and exists only on success, just as r.error() in
      // the other branch exists only on failure.
      ASSERT_TRUE(r) << c.url << " " << r.error();
      EXPECT_EQ(r->port, c.port) << c.url;
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), "sk-blocked: " + c.reason) << c.url;
    }
  }
  // The international name comes back in its ASCII form.
  auto idn = probe_url_check("https://kök.example/a");
  ASSERT_TRUE(idn);
  // Callers thus get the host in the form the name rule accepts, not the spelling with ö that was
  // passed in.
  EXPECT_EQ(*idn->url.host, "xn--kk-fka.example");
}

}  // namespace
