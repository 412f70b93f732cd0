/*
 * Checks that the product's web, API, status, app and support places come from the build settings,
 * and how an origin is reduced to its host.
 */
#include "services/product_places.h"

#include <gtest/gtest.h>

#include "services/build_settings.h"
#include "services/context.h"

namespace dravik_zozo_derez::app {
namespace {

TEST(ProductPlaces, ComeFromTheBuildSettings) {
  const auto places = product_places();
  EXPECT_EQ(places.web, kMakerWebDomain);
  EXPECT_EQ(places.api, api_host_of(server_origin_setting()));
  EXPECT_EQ(places.status, status_host_setting());
  EXPECT_EQ(places.app, webapp_host_setting());
  EXPECT_EQ(places.support, support_email_setting());
  EXPECT_FALSE(places.api.empty());
  // A slash here would mean that a scheme or path had survived.
  EXPECT_EQ(places.api.find('/'), std::string::npos);
}

TEST(ProductPlaces, ApiHostOfAnOrigin) {
  struct Case {
    const char* origin;
    const char* host;
  };
  // Scheme, port and trailing slash are dropped and letters lowered; text without a scheme, such
  // as "yok", comes back unchanged.
  const Case cases[] = {
      {"https://api.dravik.com", "api.dravik.com"},
      {"https://API.Dravik.com:8443/", "api.dravik.com"},
      {"https://127.0.0.1:9", "127.0.0.1"},
      {"yok", "yok"},
  };
  for (const Case& c : cases) EXPECT_EQ(api_host_of(c.origin), c.host) << c.origin;
}

}  // namespace
}  // namespace dravik_zozo_derez::app
