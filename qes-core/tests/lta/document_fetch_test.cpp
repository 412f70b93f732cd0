// Which addresses a document's certificates may send fetches to, and the pinned resolve entry.
#include <gtest/gtest.h>

#include "lta/document_fetch.h"
#include "x509/cert_readers.h"
#include "lta_fixture.h"

namespace {

using namespace dravik_qes_core;

TEST(DocumentFetch, OnlyPublicAddressesUnlessTestsWidenIt) {
  const auto client = lta_test::fetcher();
  struct Case {
    const char* url;
    bool public_only_allows;
    bool tests_allow;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/ca.crl", false, true},
      {"http://localhost/ca.crl", false, true},
      {"http://[::1]:8080/ocsp", false, true},
      {"http://10.1.2.3/ca.crl", false, true},
      {"http://192.168.1.1/ca.crl", false, true},
      {"http://169.254.169.254/latest", false, true},
      {"http://100.64.0.1/ca.crl", false, true},
      {"ldap://127.0.0.1/cn=ca", false, false},
      {"http://", false, false},
      {"not a url", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(lta::document_client_for(client, lta::DocumentHosts::PublicOnly)(c.url) != nullptr, c.public_only_allows);
    EXPECT_EQ(lta::document_client_for(client, lta::DocumentHosts::AnyForTests)(c.url) != nullptr, c.tests_allow);
  }
}

TEST(DocumentFetch, ClientIsPinnedToTheVettedAddresses) {
  auto target = lta::resolve_fetch_target("http://127.0.0.1:8080/x.crl");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->port, 8080);
  EXPECT_EQ(lta::pinned_resolve_entry(*target), "127.0.0.1:8080:127.0.0.1");
  auto v6 = lta::resolve_fetch_target("https://[::1]/ocsp");
  ASSERT_TRUE(v6) << v6.error();
  EXPECT_EQ(lta::pinned_resolve_entry(*v6), "[::1]:443:[::1]");

  // The chosen client keeps the caller's settings but never uses a proxy or follows a redirect.
  net::ClientSettings s;
  s.user_agent = "pinned-test";
  s.protocols = "http,https";
  s.proxy = "http://127.0.0.1:9/";
  s.follow_redirects = true;
  auto base = net::HttpClient::create(s);
  ASSERT_TRUE(base);
  auto chosen = lta::document_client_for(*base, lta::DocumentHosts::AnyForTests)("http://127.0.0.1:8080/x.crl");
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->settings().user_agent, "pinned-test");
  EXPECT_EQ(chosen->settings().proxy, std::optional<std::string>(""));
  EXPECT_FALSE(chosen->settings().follow_redirects);
  EXPECT_EQ(chosen->settings().pinned_addresses, std::vector<std::string>{"127.0.0.1:8080:127.0.0.1"});
}

// The pinned client reaches a loopback server through the vetted address.
TEST(DocumentFetch, PinnedClientFetches) {
  dravik_test::CrlServer server;
  const std::vector<std::uint8_t> body = {1, 2, 3};
  server.serve_raw("/x", body, "application/octet-stream");
  const auto client = lta_test::fetcher();
  auto chosen = lta::document_client_for(client, lta::DocumentHosts::AnyForTests)(server.url("/x"));
  ASSERT_NE(chosen, nullptr);
  auto answer = chosen->send(net::Request{.method = "GET", .url = server.url("/x"), .headers = {}, .body = {}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(server.requests("/x"), 1u);
}

// A root and a leaf whose one distribution point is `crl_url`, as revocation_collect reads them.
std::vector<x509::ParsedCert> chain_naming(const std::string& crl_url) {
  const auto now = lta_test::now();
  auto root = dravik_test::make_root("Kok", now - 3600, now + 86400);
  dravik_test::CertSpec spec;
  spec.subject = {{"CN", "Imzaci"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 86400;
  spec.extensions = dravik_test::leaf_extensions();
  spec.extensions.emplace_back("crlDistributionPoints", "URI:" + crl_url);
  auto leaf = dravik_test::issue(root, spec);
  std::vector<x509::ParsedCert> out;
  for (const auto* der : {&leaf.der, &root.der}) {
    auto cert = x509::parse_certificate(*der);
    EXPECT_TRUE(cert);
    if (cert) out.push_back(std::move(*cert));
  }
  return out;
}

// Texts that our reader and libcurl's read as different hosts: the reader's host is 127.0.0.1 on port 1 (nothing
// listens there), libcurl's the listener. The fetch goes where the reader says, so the listener hears nothing.
TEST(DocumentFetch, HostileUrlFormsNeverReachTheListener) {
  dravik_test::CrlServer server;
  const std::vector<std::uint8_t> body = {1, 2, 3};
  server.serve_raw("/x.crl", body, "application/pkix-crl");
  const std::string listener = server.url("/x.crl").substr(std::string("http://").size());  // "127.0.0.1:P/x.crl"
  const auto client = lta_test::fetcher();
  const char* forms[] = {
      "http://127.0.0.1:1\\@",     "HTTP://127.0.0.1:1\\@",  "http://127.1:1\\@",
      "http://0x7f.0.0.1:1\\@",    "http://[::1]:1\\@",      "http://2130706433:1\\@",
      "http://127.0.0.1:1\\x\\@",  "http://localhost:1\\@",
  };
  for (const char* form : forms) {
    const std::string url = form + listener;
    SCOPED_TRACE(url);
    const auto m = pades::revocation_collect(chain_naming(url),
                                             lta::document_client_for(client, lta::DocumentHosts::AnyForTests),
                                             [](std::chrono::milliseconds) {});
    EXPECT_TRUE(m.crls.empty());
    EXPECT_EQ(server.requests("/x.crl"), 0u);
  }
  // The listener does answer a plain address, so its silence above is the fetch's doing.
  pades::revocation_collect(chain_naming(server.url("/x.crl")),
                            lta::document_client_for(client, lta::DocumentHosts::AnyForTests),
                            [](std::chrono::milliseconds) {});
  EXPECT_EQ(server.requests("/x.crl"), 1u);
}

// A public host in our reading with the listener in libcurl's: the route names the public host only, and even the
// raw text handed to the route's client cannot open a socket to the listener.
TEST(DocumentFetch, PublicReadingKeepsTheClientOffTheListener) {
  dravik_test::CrlServer server;
  server.serve_raw("/x.crl", {1}, "application/pkix-crl");
  const std::string listener = server.url("/x.crl").substr(std::string("http://").size());
  const auto client = lta_test::fetcher();
  const std::string raw = "http://8.8.8.8\\@" + listener;
  auto route = lta::document_client_for(client, lta::DocumentHosts::PublicOnly)(raw);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route.url, "http://8.8.8.8/@" + listener);
  EXPECT_EQ(route->settings().pinned_addresses, std::vector<std::string>{"8.8.8.8:80:8.8.8.8"});
  auto answer = route->send(net::Request{.method = "GET", .url = raw, .headers = {}, .body = {}});
  EXPECT_FALSE(answer);
  EXPECT_EQ(server.requests("/x.crl"), 0u);
}

// Hosts that are neither a DNS name nor an address literal never reach the resolver or libcurl's resolve list.
TEST(DocumentFetch, HostsThatAreNoNameAreRefused) {
  const auto client = lta_test::fetcher();
  for (const char* url : {"http://-localhost/x.crl", "http://-1.example.com/x.crl", "http://exa$mple.com/x.crl",
                          "http://a..b.com/x.crl", "http://a_b.example.com/x.crl", "http://x*.example.com/x.crl",
                          "http://example-.com/x.crl"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(lta::resolve_fetch_target(url));
    EXPECT_EQ(lta::document_client_for(client, lta::DocumentHosts::AnyForTests)(url), nullptr);
  }
  EXPECT_TRUE(lta::resolve_fetch_target("http://LocalHost:8080/x.crl"));
}

}  // namespace
