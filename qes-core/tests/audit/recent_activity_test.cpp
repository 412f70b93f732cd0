// Tests of the recent-activity list read back from the audit log.
#include "audit/recent_activity.h"

#include "audit_test_support.h"
#include "json/write.h"

namespace dravik_qes_core::audit {
namespace {

using namespace audit_test;

// The file name carries the whole number while the seconds wrap at 60, so tests tell records apart
// by file: sign_line(149) names doc149.pdf. The line has no line feed, so a caller adds one where
// it wants the record ended.
std::string sign_line(int i) {
  return R"({"ts":"2024-03-01T00:00:)" + std::string(i < 10 ? "0" : "") + std::to_string(i % 60) +
         R"(Z","action":"sign_pdf","success":true,"file":"doc)" + std::to_string(i) +
         R"(.pdf","pades_level":"B-B","has_role":true,"role_len":3})";
}

// Writes in log order, oldest first: doc0.pdf comes first and the highest number, n - 1, comes
// last.
std::string many_sign_lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += sign_line(i) + "\n";
  return out;
}

TEST(RecentActivityTest, NoLogGivesNothing) {
  TempHome home;
  // This call takes no directory and finds the log through the profile, which must therefore
  // resolve to the temporary home; recent_activity_in gets the directory directly.
  EXPECT_TRUE(profile_recent_activity(std::nullopt).empty());
  EXPECT_TRUE(recent_activity_in(home.data(), 10).empty());
}

TEST(RecentActivityTest, LimitsNewestFirst) {
  TempHome home;
  write_all(home.log(), many_sign_lines(150));
  struct Case {
    std::optional<std::uint32_t> limit;
    std::size_t expected;
  };
  // With 150 records on file, a limit above 100 is cut to 100, no limit means 20, and 0 gives an
  // empty list rather than the default. The largest 32-bit value must be cut the same way without
  // wrapping.
  for (auto c : std::vector<Case>{{500, 100}, {std::nullopt, 20}, {0, 0}, {7, 7}, {100, 100},
                                  {4'294'967'295u, 100}}) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "none");
    auto items = profile_recent_activity(c.limit);
    ASSERT_EQ(items.size(), c.expected);
    for (std::size_t k = 0; k < items.size(); ++k) {
      // The last record written has to come first. With limit 7 the list runs from doc149.pdf down
      // to doc143.pdf.
      EXPECT_EQ(items[k].file, "doc" + std::to_string(149 - k) + ".pdf");
    }
  }
}

TEST(RecentActivityTest, DamagedAndForeignLinesCostOnlyThemselves) {
  TempHome home;
  std::string log;
  log += sign_line(1) + "\n";
  // A well-formed record of another action, which must be passed over.
  log += R"({"ts":"2024-03-01T00:01:00Z","action":"list_certs","success":true})" "\n";
  log += "not json at all\n";
  log += "{\"ts\":\"2024\",\"action\":\"sign_pdf\",\"file\":\"bad\xff\xfe.pdf\"}\n";  // not UTF-8
  // Right action but wrong value types, ended by CR LF. The record still counts, and its unusable
  // members fall back one by one.
  log += R"({"action":"sign_pdf","ts":5,"file":7,"success":"yes","error":"PIN_INCORRECT"})" "\r\n";
  // Valid JSON, but an array at the top level instead of an object.
  log += R"(["sign_pdf"])" "\n";
  log += R"({"action":"sign_pdf","action":"sign_pdf"})" "\n";  // a key given twice
  log += "\n";
  log += sign_line(2);  // last line without a line feed
  write_all(home.log(), log);

  auto items = recent_activity_in(home.data(), std::nullopt);
  // The survivors are the two sign_line records and the one with wrong types, listed from the end
  // of the log backwards.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].file, "doc2.pdf");
  EXPECT_EQ(items[0].ts, "2024-03-01T00:00:02Z");
  EXPECT_TRUE(items[0].success);
  EXPECT_EQ(items[0].pades_level, "B-B");
  // The number 5 is no text, so ts becomes empty; the numeric file becomes null, and the string
  // "yes" does not count as success.
  EXPECT_EQ(items[1].ts, "");
  EXPECT_EQ(items[1].file, std::nullopt);
  EXPECT_FALSE(items[1].success);
  EXPECT_EQ(items[1].error, "PIN_INCORRECT");
  EXPECT_EQ(items[1].pades_level, std::nullopt);
  EXPECT_EQ(items[2].file, "doc1.pdf");
}

TEST(RecentActivityTest, OnlyTheCurrentLogIsRead) {
  TempHome home;
  // Five valid records in the neighbouring file must stay unseen, although a limit of 50 would
  // leave room for them.
  write_all(home.data() / "audit.log.1", many_sign_lines(5));
  EXPECT_TRUE(recent_activity_in(home.data(), 50).empty());
  write_all(home.log(), sign_line(42) + "\n");
  auto items = recent_activity_in(home.data(), 50);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].file, "doc42.pdf");
}

TEST(RecentActivityTest, ItemJsonHasTheFixedMembersAndNulls) {
  RecentActivityItem a{.ts = "2024-03-01T00:00:00Z", .file = "Sözleşme.pdf", .success = true,
                       .error = std::nullopt, .pades_level = "B-LT"};
  // Comparing the whole text fixes the member order, keeps the Turkish letters unescaped and shows
  // that absent values are written as null instead of being left out.
  EXPECT_EQ(json::dump_compact(recent_activity_item_json(a)).value(),
            R"({"ts":"2024-03-01T00:00:00Z","file":"Sözleşme.pdf","success":true,"error":null,"pades_level":"B-LT"})");
  RecentActivityItem b{.ts = "", .file = std::nullopt, .success = false, .error = "X",
                       .pades_level = std::nullopt};
  EXPECT_EQ(json::dump_compact(recent_activity_item_json(b)).value(),
            R"({"ts":"","file":null,"success":false,"error":"X","pades_level":null})");
}

}  // namespace
}  // namespace dravik_qes_core::audit
