// Which addresses a document's certificates may send fetches to, and the pinned resolve entry.
#include <gtest/gtest.h>

#include "lta/document_fetch.h"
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

}  // namespace
