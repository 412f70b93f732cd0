/*
 * Checks the masking of text, the length limit and the cleaning of a whole crash event as plain
 * function calls, with no client or network. The event test shows that the text masks also reach
 * the message, exceptions and breadcrumbs, while the identity fields are removed outright.
 */
#include <gtest/gtest.h>

#include <string>

#include "telemetry/crash_event.h"
#include "telemetry/telemetry.h"

namespace {

using namespace dravik_zozo_derez::telemetry;

TEST(ScrubTelemetryText, ExamplesAndEdgeCases) {
  // Each input stands beside its exact result, so near misses count too: hex pairs joined by
  // colons are masked, the same kind of pairs split by blanks stay, and a long run of plain digits
  // becomes stars, not the hex mask.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"id 123e4567-e89b-12d3-a456-426614174000 ok", "id <uuid> ok"},
      {"id 123E4567-E89B-12D3-A456-426614174000 ok", "id <uuid> ok"},
      {"seri 01:23:45:67:89:ab:cd:ef", "seri <hex>"},
      {"seri 01 23 45 67 89 ab cd", "seri 01 23 45 67 89 ab cd"},
      {"sha a1b2c3d4e5f6a7b8c9d0", "sha <hex>"},
      {"no 12345678901234567890", "no ********************"},
      {"abc", "abc"},
      {"x abcdefabcdefabc y", "x abcdefabcdefabc y"},    // 15 hex digits stay
      {"x abcdefabcdefabcd y", "x <hex> y"},             // 16 are masked
      {"keyabcdefabcdefabcdZ", "key<hex>Z"},             // also inside a word
      {"posta ali@example.com, dosya /home/ali/Belge.pdf", "posta <e-posta>, dosya /home/<user>/<file>.pdf"},
      // A path's name part runs to the last dot of the line, blanks included.
      {"dosya /home/ali/Belge.pdf, posta ali@example.com", "dosya /home/<user>/<file>.com"},
      {"CN=Ali Veli,O=X", "CN=<gizli>,O=X"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_telemetry_text(c.in), c.out) << c.in;
}

TEST(ClipText, CutsAfterTwoHundredCharactersNotBytes) {
  std::string text(199, 'a');
  // A cut at 200 bytes would split this letter, which fills bytes 200 and 201. Counted in
  // characters it is the last one kept; the 50 that follow go.
  text += "ş";  // character 200, two bytes
  text += std::string(50, 'b');
  std::string clipped = clip_text(text);
  EXPECT_EQ(clipped, std::string(199, 'a') + "ş" + "…");
  // Exactly 200 characters pass unchanged; the ellipsis is added on top of the 200 kept, and only
  // when something was cut.
  EXPECT_EQ(clip_text(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(clip_text(std::string(201, 'x')), std::string(200, 'x') + "…");
  EXPECT_EQ(clip_text(""), "");
}

TEST(ScrubCrashEvent, ClearsIdentityAndScrubsEveryText) {
  CrashEvent e;
  e.message = "failed for ali@example.com";
  e.server_name = "ali-laptop";
  e.user = dravik_qes_core::json::Value{{"id", "42"}};
  e.request = dravik_qes_core::json::Value{{"url", "https://x"}};
  e.tags["t"] = "v";
  e.extra["x"] = "y";
  e.contexts["device"] = dravik_qes_core::json::Value{{"name", "ali-laptop"}, {"arch", "x86_64"}};
  e.contexts["os"] = dravik_qes_core::json::Value{{"name", "Linux"}};
  e.exceptions.push_back({"Error at /home/ali/a.pdf", std::string("id 123e4567-e89b-12d3-a456-426614174000")});
  // The missing value here, and the empty breadcrumb below, must stay missing and not turn into
  // empty text.
  e.exceptions.push_back({"Plain", std::nullopt});
  e.breadcrumbs.push_back({std::string("TCKN 12345678901"), std::string("cat")});
  e.breadcrumbs.push_back({std::nullopt, std::nullopt});

  scrub_crash_event(e);

  EXPECT_FALSE(e.server_name);
  EXPECT_FALSE(e.user);
  EXPECT_FALSE(e.request);
  EXPECT_TRUE(e.tags.empty());
  EXPECT_TRUE(e.extra.empty());
  EXPECT_FALSE(e.contexts["device"].contains("name"));
  EXPECT_EQ(e.contexts["device"]["arch"], "x86_64");
  // Only the device context loses its name; the same key under os stays.
  EXPECT_EQ(e.contexts["os"]["name"], "Linux");
  EXPECT_EQ(*e.message, "failed for <e-posta>");
  EXPECT_EQ(e.exceptions[0].type, "Error at /home/<user>/<file>.pdf");
  EXPECT_EQ(*e.exceptions[0].value, "id <uuid>");
  EXPECT_FALSE(e.exceptions[1].value);
  EXPECT_EQ(*e.breadcrumbs[0].message, "TCKN ***********");
  EXPECT_FALSE(e.breadcrumbs[1].message);
}

}  // namespace
