// The test-only product-server endpoint: only a loopback https origin with its CA file is taken.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "services/test_endpoints.h"

using namespace dravik_zozo_derez::app;

TEST(TestEndpoints, OnlyLoopbackHttpsOrigins) {
  // Ports 1 and 65535 are the ends of the accepted range; 0 and 65536 below lie just outside it.
  for (const char* ok : {"https://127.0.0.1:1", "https://127.0.0.1:443", "https://127.0.0.1:65535"}) {
    EXPECT_TRUE(loopback_test_origin(ok)) << ok;
  }
  for (const char* bad : {"http://127.0.0.1:8080", "https://127.0.0.1", "https://127.0.0.1:", "https://127.0.0.1:0",
                          "https://127.0.0.1:65536", "https://127.0.0.1:080", "https://127.0.0.1:80/", "https://localhost:80",
                          "https://127.0.0.1:80@evil.example", "https://127.0.0.2:80", "https://api.dravik.com"}) {
    EXPECT_FALSE(loopback_test_origin(bad)) << bad;
  }
}

TEST(TestEndpoints, BothVariablesOrNeither) {
  // Two layers: the outer value is missing on a bad setting, the inner one when no endpoint was
  // asked for. One variable alone is therefore an error, not "unset".
  auto none = test_endpoint_from(nullptr, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto both = test_endpoint_from("https://127.0.0.1:4443", "/tmp/ca.pem");
  ASSERT_TRUE(both.has_value() && both->has_value());
  EXPECT_EQ((*both)->origin, "https://127.0.0.1:4443");
  EXPECT_EQ((*both)->ca_file, "/tmp/ca.pem");
  EXPECT_FALSE(test_endpoint_from("https://127.0.0.1:4443", nullptr).has_value());
  EXPECT_FALSE(test_endpoint_from(nullptr, "/tmp/ca.pem").has_value());
  EXPECT_FALSE(test_endpoint_from("https://api.dravik.com", "/tmp/ca.pem").has_value());
}

TEST(TestEndpoints, PageScriptIsTheNamedFileOrNothing) {
  // Unset and empty both succeed with an empty script, unlike a named file that cannot be read.
  auto unset = test_page_script_from(nullptr);
  ASSERT_TRUE(unset.has_value());
  EXPECT_EQ(*unset, "");
  auto empty = test_page_script_from("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  char name[] = "/tmp/dravik-page-script-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string body = "window.__tour = 1;\n";
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  auto text = test_page_script_from(name);
  ASSERT_TRUE(text.has_value());
  // On its own line after the bridge's script, whatever that script ends with.
  EXPECT_EQ(*text, "\n" + body);
  // Removing the file first makes the same name a missing one; the error has to contain it.
  unlink(name);
  auto missing = test_page_script_from(name);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find(name), std::string::npos);
}
