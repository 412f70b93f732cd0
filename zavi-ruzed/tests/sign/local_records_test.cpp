// The gate-override count over a real audit log, the temporary-certificate sweep at fixed times, and CSV quote doubling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/temp_cert_files.h"
#include "sign/local_records.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez::sign;
namespace fs = std::filesystem;

// 2026-12-17T12:00:00Z
constexpr std::int64_t kNow = 1797508800;

TEST(GateOverrideCount, CountsOnlyRecentOverrides) {
  dravik_zozo_derez::testsupport::ScratchHome home;
  const fs::path dir = home.path() / "data";
  fs::create_directories(dir);
  EXPECT_EQ(recent_gate_override_count(dir, kNow), 0u);  // no audit.log
  EXPECT_EQ(recent_gate_override_count(std::nullopt, kNow), 0u);
  const std::vector<std::string> lines = {
      // counted: six days old, the bare prefix, an offset that puts it inside the week, CRLF line end
      R"({"ts":"2026-12-11T12:00:00Z","action":"sign_pdf","error":"CERT_GATE_OVERRIDE_REVOCATION_UNAVAILABLE"})",
      R"({"ts":"2026-12-16T00:00:00Z","error":"CERT_GATE_OVERRIDE_"})",
      R"({"ts":"2026-12-10T15:00:00+03:00","error":"CERT_GATE_OVERRIDE_X"})" "\r",
      R"({"error":"CERT_GATE_OVERRIDE_X","ts":"2026-12-10T12:00:00Z"})",
      // not counted
      R"({"ts":"2026-12-09T12:00:00Z","error":"CERT_GATE_OVERRIDE_REVOKED"})",          // eight days old
      R"({"ts":"2026-12-10T11:59:59Z","error":"CERT_GATE_OVERRIDE_X"})",                // one second too old
      R"({"ts":"2026-12-16T12:00:00","error":"CERT_GATE_OVERRIDE_X"})",                 // no offset
      R"({"error":"CERT_GATE_OVERRIDE_X"})",                                            // no ts
      R"({"ts":"2026-12-16T12:00:00Z","action":"CERT_GATE_OVERRIDE_X","error":null})",  // in action, not error
      R"({"ts":"2026-12-16T12:00:00Z","error":"CERT_GATE_OVERRID"})",                   // shorter than the prefix
      R"({"ts":"2026-12-16T12:00:00Z","error":"cert_gate_override_x"})",
      R"(["CERT_GATE_OVERRIDE_X"])",
      R"({"ts":"2026-12-16T12:00:00Z","error":"CERT_GATE_OVERRIDE_X")",  // partly written
  };
  std::ofstream out(dir / "audit.log", std::ios::binary);
  for (const auto& l : lines) out << l << "\n";
  out << R"({"ts":"2026-12-17T11:00:00Z","error":"CERT_GATE_OVERRIDE_LAST"})";  // last line without line feed
  out.close();
  EXPECT_EQ(recent_gate_override_count(dir, kNow), 5u);
}

TEST(CsvEscapeQuotes, DoublesQuotesOnly) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""}, {"abc", "abc"}, {"a\"b", "a\"\"b"}, {"\"\"", "\"\"\"\""}, {"=1+2;\"x\"", "=1+2;\"\"x\"\""},
      {"çğ\"ş", "çğ\"\"ş"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(csv_escape_quotes(in), out) << in;
}

TEST(TempCertSweep, AgeEdgesNamesAndEncoding) {
  dravik_zozo_derez::testsupport::ScratchHome home;
  const fs::path folder = home.path() / "t";
  fs::create_directories(folder);
  struct Row {
    std::string name;
    std::int64_t age;  // seconds before kNow; negative: in the future
    bool removed;
  };
  const std::vector<Row> rows = {
      {"dravik-sertifika-a.cer", 601, true},
      {"dravik-sertifika-b.cer", 600, false},
      {"dravik-sertifika-c.cer", 0, false},
      {"dravik-sertifika-d.cer", -30, false},
      {"dravik-sertifika-e.CER", 5000, false},
      {"Dravik-sertifika-f.cer", 5000, false},
      {"dravik-sertifika-\xff\xfe.cer", 5000, false},  // not UTF-8
      {"dravik-sertifika-ğ.cer", 5000, true},
  };
  for (const auto& r : rows) {
    const fs::path p = folder / r.name;
    std::ofstream(p) << "x";
    struct utimbuf t{static_cast<time_t>(kNow - r.age), static_cast<time_t>(kNow - r.age)};
    ASSERT_EQ(::utime(p.c_str(), &t), 0) << r.name;
  }
  dravik_zozo_derez::commands::sweep_temp_cert_files(folder, static_cast<std::time_t>(kNow));
  for (const auto& r : rows) EXPECT_EQ(fs::exists(folder / r.name), !r.removed) << r.name;
}

}  // namespace
