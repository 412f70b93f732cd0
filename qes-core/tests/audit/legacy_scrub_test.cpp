// Tests of the one-time scrub of role text from older signature records.
#include "audit/legacy_scrub.h"

#include <sys/stat.h>

#include <regex>
#include <set>

#include "audit/audit_log.h"
#include "audit/role_fields.h"
#include "audit_test_support.h"
#include "json/strict.h"
#include "kit/fifo_trap.h"
#include "kit/file_modes_bind.h"
#include "kit/log_capture.h"
#include "kit/wait_until.h"
#include "util/clock.h"

namespace dravik_qes_core::audit {
namespace {

using namespace audit_test;

const std::string kCurrent =
    R"({"ts":"2024-01-01T00:00:00Z","action":"sign_pdf","success":true,"has_role":true,"role_len":3})";
const std::string kListCerts =
    R"({"ts":"2024-01-01T00:00:01Z","action":"list_certs","success":true,"role_name":"Müdür"})";
const std::string kLegacyMudur =
    R"({"ts":"2024-01-01T00:00:02Z","action":"sign_pdf","success":true,"file":"a.pdf","role_name":"Müdür","pades_level":"B-T"})";
const std::string kLegacySpaces =
    R"({"ts":"2024-01-01T00:00:03Z","action":"sign_pdf","success":false,"role_name":"   "})";
const std::string kCutLine = R"({"ts":"2024-01-01T00:00:04Z","action":"sign_pdf","role_name":"Mü)";

std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(LegacyRoleLineTest, Cases) {
  struct Case {
    const char* name;
    std::string line;
    bool legacy;
  };
  const std::vector<Case> cases = {
      {"no role_name", kCurrent, false},
      {"sign_pdf with role", kLegacyMudur, true},
      {"sign_pdf with blank role", kLegacySpaces, true},
      {"list_certs with role", kListCerts, false},
      {"role null", R"({"action":"sign_pdf","role_name":null})", false},
      {"role empty", R"({"action":"sign_pdf","role_name":""})", false},
      {"role a number", R"({"action":"sign_pdf","role_name":5})", true},
      {"no action member", R"({"role_name":"x"})", false},
      {"cut sign_pdf line", kCutLine, true},
      {"cut line without action", R"({"ts":"x","role_name":"Mü)", true},
      {"cut list_certs line", R"({"action":"list_certs","role_name":"Mü)", false},
      {"not UTF-8 sign_pdf", "{\"action\":\"sign_pdf\",\"role_name\":\"M\xff\"}", true},
      {"array holding the key", R"(["role_name","action"])", true},
      {"duplicate key, other action", R"({"action":"list_certs","role_name":"a","role_name":"b"})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(legacy_role_line(c.line), c.legacy);
  }
}

TEST(IsSignPdfRecordTest, OnlyTheStringActionCounts) {
  EXPECT_TRUE(is_sign_pdf_record(json::parse_strict(R"({"action":"sign_pdf"})").value()));
  EXPECT_FALSE(is_sign_pdf_record(json::parse_strict(R"({"action":"sign"})").value()));
  EXPECT_FALSE(is_sign_pdf_record(json::parse_strict(R"({"action":["sign_pdf"]})").value()));
  EXPECT_FALSE(is_sign_pdf_record(json::parse_strict(R"(["sign_pdf"])").value()));
}

TEST(LegacyScrubTest, RewritesRecordsInPlaceKeepingEverythingElse) {
  TempHome home;
  const std::string before = kCurrent + "\n" + kListCerts + "\n" + kLegacyMudur + "\r\n" +
                             kLegacySpaces + "\n" + kCurrent;  // last line without a line feed
  write_all(home.log(), before);
  ::chmod(home.log().c_str(), 0600);

  auto sum = legacy_role_scrub_in(home.data());
  EXPECT_TRUE(sum.legacy_found);
  EXPECT_FALSE(sum.failed);
  EXPECT_EQ(sum.rewritten, 2u);
  EXPECT_EQ(sum.uncleanable, 0u);
  EXPECT_EQ(sum.files_changed, 0u);

  auto key = audit_role_key(home.data());
  ASSERT_EQ(key.status, RoleKeyStatus::Loaded);  // created by the scrub
  const std::string after = read_all(home.log());
  const std::string mudur =
      R"({"action":"sign_pdf","file":"a.pdf","has_role":true,"pades_level":"B-T","role_len":5,"role_mac":")" +
      role_mac_hex(key.key, "Müdür") + R"(","success":true,"ts":"2024-01-01T00:00:02Z"})";
  const std::string spaces =
      R"({"action":"sign_pdf","has_role":true,"success":false,"ts":"2024-01-01T00:00:03Z"})";
  EXPECT_EQ(after, kCurrent + "\n" + kListCerts + "\n" + mudur + "\r\n" + spaces + "\n" + kCurrent);
  std::regex mac(R"("role_mac":"[0-9a-f]{64}")");
  EXPECT_TRUE(std::regex_search(mudur, mac));

  struct stat st {};
  ASSERT_EQ(::stat(home.log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A second run finds nothing to do and leaves the file alone.
  auto again = legacy_role_scrub_in(home.data());
  EXPECT_FALSE(again.legacy_found);
  EXPECT_EQ(read_all(home.log()), after);
}

TEST(LegacyScrubTest, NestedObjectsComeOutSortedToo) {
  TempHome home;
  write_all(home.log(),
            R"({"z":{"b":1,"a":[{"y":2,"x":1}]},"action":"sign_pdf","role_name":"Şef","success":true})"
            "\n");
  auto sum = legacy_role_scrub_in(home.data());
  EXPECT_EQ(sum.rewritten, 1u);
  auto line = lines_of(read_all(home.log())).at(0);
  EXPECT_TRUE(line.ends_with(R"("success":true,"z":{"a":[{"x":1,"y":2}],"b":1}})")) << line;
  EXPECT_TRUE(line.starts_with(R"({"action":"sign_pdf","has_role":true,"role_len":3,"role_mac":")"))
      << line;
}

TEST(LegacyScrubTest, NothingLegacyMeansNoRewriteNoKeyNoMessage) {
  TempHome home;
  write_all(home.log(), kCurrent + "\n" + kListCerts + "\n");
  write_all(home.data() / "audit.log.1", kCurrent + "\n");
  struct stat before {};
  ::stat(home.log().c_str(), &before);
  ScrubSummary sum;
  auto logged = dravik_test::capture_log(
      "info", [&] { legacy_role_scrub_in(home.data()); }, dravik_test::ChildHome::Inherited);
  sum = legacy_role_scrub_in(home.data());
  EXPECT_FALSE(sum.legacy_found);
  EXPECT_FALSE(fs::exists(home.data() / "audit-role.key"));
  struct stat after {};
  ::stat(home.log().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(logged.find("audit log"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("denetim"), std::string::npos) << logged;
}

TEST(LegacyScrubTest, CutLinesAreCountedCopiedAndReportedInTurkish) {
  TempHome home;
  const std::string content = kLegacyMudur + "\n" + kCutLine + "\n" + kCutLine;
  write_all(home.log(), content);
  ScrubSummary sum;
  auto logged = dravik_test::capture_log(
      "info", [&] { legacy_role_scrub_in(home.data()); }, dravik_test::ChildHome::Inherited);
  EXPECT_NE(logged.find("audit log: role text removed from 1 older record(s)"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("denetim kaydında temizlenemeyen 2 satır var"), std::string::npos) << logged;
  auto lines = lines_of(read_all(home.log()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].find("role_name"), std::string::npos);
  EXPECT_EQ(lines[1], kCutLine);
  EXPECT_EQ(lines[2], kCutLine);
  // Still there next start: they stay legacy and are counted again.
  sum = legacy_role_scrub_in(home.data());
  EXPECT_EQ(sum.rewritten, 0u);
  EXPECT_EQ(sum.uncleanable, 2u);
}

// A legacy signature record of now, so that no writer rotates the log by age.
std::string recent_legacy(const std::string& file) {
  return R"({"ts":")" + util::rfc3339_now() + R"(","action":"sign_pdf","success":true,"file":")" +
         file + R"(","role_name":"Müdür"})";
}

TEST(LegacyScrubTest, AFileAppendedToMeanwhileIsLeftAsItIs) {
  TempHome home;
  const std::string first = recent_legacy("a.pdf") + "\n";
  write_all(home.log(), first);
  write_all(home.data() / "audit.log.1", recent_legacy("b.pdf") + "\n");
  AuditRecord extra;
  extra.ts = util::rfc3339_now();
  extra.action = AuditAction::ListCerts;
  extra.success = true;
  const std::string appended = audit_record_json(extra).value() + "\n";

  std::string logged = dravik_test::capture_log("info", [&] {
    legacy_role_scrub_in(home.data(), [&](const fs::path& f) {
      // Another writer appends after the file was read.
      if (f != home.log()) return;
      auto log = audit_log_open(home.data()).value();
      if (!audit_append(log, extra)) ::_exit(3);
    });
  }, dravik_test::ChildHome::Inherited);
  EXPECT_EQ(read_all(home.log()), first + appended);
  EXPECT_EQ(read_all(home.data() / "audit.log.1").find("role_name"), std::string::npos);
  EXPECT_NE(logged.find("audit log: 1 file(s) changed during the role scrub; retried next start"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("audit log: role text removed from 1 older record(s)"), std::string::npos)
      << logged;

  auto sum = legacy_role_scrub_in(home.data());  // the next start finishes the job
  EXPECT_EQ(sum.rewritten, 1u);
  EXPECT_EQ(sum.files_changed, 0u);
  auto lines = lines_of(read_all(home.log()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("role_name"), std::string::npos);
  EXPECT_EQ(lines[1] + "\n", appended);
}

TEST(LegacyScrubTest, ARotationMeanwhileLosesNothing) {
  TempHome home;
  write_all(home.log(), recent_legacy("a.pdf") + "\n");
  write_all(home.data() / "audit.log.1", recent_legacy("b.pdf") + "\n");
  auto sum = legacy_role_scrub_in(home.data(), [&](const fs::path& f) {
    if (f != home.log()) return;
    auto log = audit_log_open(home.data()).value();
    ASSERT_TRUE(audit_rotate(log));
  });
  // The name now holds a different (new, empty) file: not replaced.
  EXPECT_EQ(sum.files_changed, 1u);
  EXPECT_EQ(read_all(home.log()), "");
  // The next name now holds what was read first; it is rewritten from its own bytes.
  auto moved = read_all(home.data() / "audit.log.1");
  EXPECT_NE(moved.find("a.pdf"), std::string::npos);
  EXPECT_EQ(moved.find("role_name"), std::string::npos);
  EXPECT_NE(read_all(home.data() / "audit.log.2").find("b.pdf"), std::string::npos);

  legacy_role_scrub_in(home.data());
  std::size_t records = 0;
  for (const auto& f : list_audit_files(home.data()).files) {
    for (const auto& line : lines_of(read_all(f))) {
      ++records;
      EXPECT_EQ(line.find("role_name"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(records, 2u);
}

TEST(LegacyScrubTest, SymbolicLinksAreCountedNeverFollowed) {
  TempHome home;
  write_all(home.log(), kLegacyMudur + "\n");
  const auto outside = home.root() / "elsewhere.log";
  write_all(outside, kLegacyMudur + "\n");
  fs::create_symlink(outside, home.data() / "audit.log.2");
  std::string logged = dravik_test::capture_log(
      "info", [&] { legacy_role_scrub_in(home.data()); }, dravik_test::ChildHome::Inherited);
  EXPECT_EQ(read_all(outside), kLegacyMudur + "\n");
  EXPECT_TRUE(fs::is_symlink(home.data() / "audit.log.2"));
  EXPECT_EQ(read_all(home.log()).find("role_name"), std::string::npos);
  EXPECT_NE(logged.find("audit log: 1 symbolic link(s) skipped by the role scrub"), std::string::npos)
      << logged;
}

TEST(LegacyScrubTest, WithAnUnusableKeyRecordsGetNoMac) {
  TempHome home;
  write_all(home.log(), kLegacyMudur + "\n");
  write_all(home.data() / "audit-role.key", std::string(31, 'k'));
  auto sum = legacy_role_scrub_in(home.data());
  EXPECT_EQ(sum.rewritten, 1u);
  auto v = json::parse_strict(lines_of(read_all(home.log())).at(0)).value();
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"action", "file", "has_role", "pades_level",
                                                  "role_len", "success", "ts"}));
  EXPECT_EQ(v["role_len"], 5);
  EXPECT_EQ(read_all(home.data() / "audit-role.key"), std::string(31, 'k'));
}

TEST(LegacyScrubTest, AnUnreadableFileStopsTheRunWithOneWarning) {
  DRAVIK_TEST_WHERE_FILE_MODES_BIND();
  TempHome home;
  write_all(home.log(), kLegacyMudur + "\n");
  write_all(home.data() / "audit.log.1", kLegacyMudur + "\n");
  ::chmod((home.data() / "audit.log").c_str(), 0);
  std::string logged = dravik_test::capture_log(
      "info", [&] { legacy_role_scrub_in(home.data()); }, dravik_test::ChildHome::Inherited);
  ::chmod((home.data() / "audit.log").c_str(), 0600);
  EXPECT_NE(logged.find("audit log: legacy role scrub failed; will retry next start"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("role text removed"), std::string::npos) << logged;
}

// A FIFO named like a rotated copy, found at start-up: the scrub stops as for any unreadable file instead of
// holding the program before its window.
TEST(LegacyScrubTest, AFifoAmongTheLogsStopsTheRunAtOnce) {
  TempHome home;
  write_all(home.log(), kLegacyMudur + "\n");
  std::optional<ScrubSummary> sum;
  EXPECT_TRUE(dravik_test::returns_beside_fifo(home.data() / "audit.log.2", [&] { sum = legacy_role_scrub_in(home.data()); }));
  ASSERT_TRUE(sum);
  EXPECT_TRUE(sum->legacy_found);
  EXPECT_TRUE(sum->failed);
}

TEST(LegacyScrubTest, WritersRunningDuringTheScrubLoseNothing) {
  TempHome home;
  // A large legacy log so that the scrub takes a while; recent times, so that
  // no writer rotates it by age.
  const std::string recent = R"({"ts":")" + util::rfc3339_now() +
                             R"(","action":"sign_pdf","success":true,"role_name":"Müdür"})" + "\n";
  std::string big;
  for (int i = 0; i < 20000; ++i) big += recent;
  write_all(home.log(), big);
  constexpr int kChildren = 4;
  constexpr int kEach = 50;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = dravik_test::fork_when_settled();
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        auto log = audit_log_open(home.data());
        AuditRecord r;
        r.ts = "2024-02-02T00:00:00Z";
        r.action = AuditAction::ListCerts;
        r.success = true;
        r.error = "c" + std::to_string(c) + "-" + std::to_string(i);
        if (!log || !audit_append(*log, r)) ++failures;
        ::usleep(10'000);  // spread the appends over the scrub's run
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  auto sum = legacy_role_scrub_in(home.data());
  for (auto pid : pids) EXPECT_EQ(wait_child(pid, std::chrono::seconds(120)), 0);
  EXPECT_FALSE(sum.failed);
  // A file appended to while it was being rebuilt is left for the next start.
  EXPECT_EQ(sum.rewritten + (sum.files_changed ? 20000u : 0u), 20000u);
  if (sum.files_changed) {
    auto next = legacy_role_scrub_in(home.data());
    EXPECT_EQ(next.rewritten, 20000u);
    EXPECT_EQ(next.files_changed, 0u);
  }

  std::set<std::string> seen;
  std::size_t legacy = 0, scrubbed = 0;
  std::vector<std::string> lines;
  for (const auto& f : list_audit_files(home.data()).files) {
    for (auto& l : lines_of(read_all(f))) lines.push_back(std::move(l));
  }
  for (const auto& line : lines) {
    auto v = json::parse_strict(line).value();
    if (v["action"] == "list_certs") seen.insert(v["error"].get<std::string>());
    if (v.contains("role_name")) ++legacy;
    if (v.contains("role_mac")) ++scrubbed;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kChildren * kEach));
  EXPECT_EQ(legacy, 0u);
  EXPECT_EQ(scrubbed, 20000u);
}

}  // namespace
}  // namespace dravik_qes_core::audit
