// The blocking HTTP client of the revocation jobs: plain http allowed, the
// program name as user agent, redirects answered rather than followed.
#include <gtest/gtest.h>

#include "auth/session_manager.h"
#include "support/http_sink.h"
#include "kit/wait_until.h"

namespace {

using dravik_zozo_derez::auth::SessionManager;

TEST(BlockingHttpClient, SendsTheProgramNameAndDoesNotFollowRedirects) {
  auto client = SessionManager::blocking_http_client();
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->settings().timeout, std::chrono::seconds(15));

  dravik_zozo_derez::testsupport::HttpSink sink(302, {"Location: http://127.0.0.1:1/elsewhere"});
  dravik_qes_core::net::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(sink.port()) + "/crl/ca.crl";
  auto response = client->send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 302);
  const auto seen = sink.wait_for(1, dravik_test::kLongWait);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/crl/ca.crl");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "dravik-zavi-ruzed");
}

}  // namespace
