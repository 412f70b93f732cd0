/*
 * Checks what a fatal error leaves behind, first by calling the crash hook in this process and
 * then by letting a separate probe program die. The traces are a crash file in the log folder, a
 * record in the audit log and, only when the probe is given a sink port, a report over HTTP. The
 * crash file keeps the message word for word, the audit record shortens a long one, and the HTTP
 * report carries it scrubbed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/crash_file.h"
#include "app/fatal_hook.h"
#include "json/strict.h"
#include "support/http_sink.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "kit/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace dravik_zozo_derez::app;
using namespace dravik_zozo_derez::testsupport;
using dravik_qes_core::json::parse_strict;
using dravik_qes_core::json::Value;
using namespace std::chrono_literals;

// The error_code overload makes a missing folder yield an empty list instead of an exception.
// Names carry the crash time, so the sorted order runs from oldest to newest, which the test of
// the ten newest files relies on.
std::vector<fs::path> crash_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with("crash-")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Splits the log at newlines, accepting a last line without one. Lines the strict parser refuses
// are left out, so a count of records is a count of valid ones.
std::vector<Value> audit_records(const fs::path& data_dir) {
  std::vector<Value> records;
  std::string text = read_text(data_dir / "audit.log");
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    if (auto v = parse_strict(text.substr(pos, nl - pos))) records.push_back(*v);
    pos = nl + 1;
  }
  return records;
}

TEST(CrashFile, NameAndContent) {
  EXPECT_EQ(crash_file_name("2026-03-05T09:41:07.25Z"), "crash-2026-03-05T09-41-07.25Z.log");
  // Replacement works byte by byte: the space and the slash give one dash each, and "ç", two bytes
  // in UTF-8, gives two.
  EXPECT_EQ(crash_file_name("a b/ç"), "crash-a-b---.log");
  CrashFacts f{"2026-03-05T09:41:07.25Z", "boom", "src/x.cpp:1:2", "#0 frame", "0.3.13"};
  EXPECT_EQ(crash_file_content(f),
            "Dravik Vozavavu çökme raporu\nBu dosya yalnızca bu bilgisayarda tutulur, hiçbir yere gönderilmez.\n\n"
            "Zaman   : 2026-03-05T09:41:07.25Z\nSürüm   : 0.3.13\nPlatform: linux/x86_64\nKonum   : src/x.cpp:1:2\n"
            "Mesaj   : boom\n\n--- Çağrı yığını (backtrace) ---\n#0 frame\n");
}

TEST(CrashHook, WritesFileAndAuditRecordWithoutConsent) {
  ScratchHome home;
  const std::string long_message = "uzun " + std::string(250, 'x') + " /home/ali/a.pdf";
  crash_report_hook(FatalInfo{long_message, std::string("src/a.cpp:10:3")});
  auto files = crash_files(home.log_dir());
  ASSERT_EQ(files.size(), 1u);
  std::string text = read_text(files[0]);
  EXPECT_TRUE(text.starts_with("Dravik Vozavavu çökme raporu\nBu dosya yalnızca bu bilgisayarda tutulur, hiçbir yere gönderilmez.\n\nZaman   : "));
  // The test supplies no version, so the file shows the word for unknown in its place.
  EXPECT_NE(text.find("\nSürüm   : bilinmiyor\nPlatform: linux/"), std::string::npos);
  EXPECT_NE(text.find("\nKonum   : src/a.cpp:10:3\nMesaj   : " + long_message + "\n\n--- Çağrı yığını (backtrace) ---\n#0 "),
            std::string::npos);
  // Masking with perms::all compares all nine permission bits, so the file must be readable and
  // writable by its owner and closed to everyone else.
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto records = audit_records(home.data_dir());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["action"], "helper_stopped");
  EXPECT_EQ(records[0]["success"], false);
  EXPECT_EQ(records[0]["file"], files[0].filename().string());
  std::string full = "PANIC: " + long_message + " @ src/a.cpp:10:3";
  std::string error = records[0]["error"];
  // The full text is 295 characters: 7 for the prefix, 271 for the message and 17 for the
  // location. The cut at 200 falls among the x's, so the path and the location are missing from
  // the record, while the crash file above has both.
  EXPECT_EQ(error, full.substr(0, 200) + "...");
  EXPECT_FALSE(records[0].contains("demand_id"));
}

// With neither message nor location, the crash file uses a fallback text for each. The audit
// record uses only the message fallback and drops the " @ " part altogether.
TEST(CrashHook, UnknownPayloadAndLocation) {
  ScratchHome home;
  crash_report_hook(FatalInfo{});
  auto files = crash_files(home.log_dir());
  ASSERT_EQ(files.size(), 1u);
  std::string text = read_text(files[0]);
  EXPECT_NE(text.find("\nKonum   : bilinmiyor\nMesaj   : bilinmeyen panic yükü\n"), std::string::npos);
  auto records = audit_records(home.data_dir());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["error"], "PANIC: bilinmeyen panic yükü");
}

TEST(CrashHook, KeepsTheTenNewestCrashFiles) {
  ScratchHome home;
  // This name sorts before every real time stamp, so it is the first to go. One old file and
  // eleven crashes make twelve; keeping ten drops this one and n0, which leaves n1 at the front
  // and n10 at the back.
  write_text(home.log_dir() / "crash-0000-old.log", "old");
  for (int i = 0; i < 11; ++i) {
    crash_report_hook(FatalInfo{"n" + std::to_string(i), std::nullopt});
    // File names come from the time, and the checks below read the order from the names, so the
    // crashes are spaced apart.
    std::this_thread::sleep_for(2ms);
  }
  auto files = crash_files(home.log_dir());
  ASSERT_EQ(files.size(), 10u);
  EXPECT_NE(read_text(files.back()).find("Mesaj   : n10\n"), std::string::npos);
  EXPECT_NE(read_text(files.front()).find("Mesaj   : n1\n"), std::string::npos);
  // The limit applies to crash files only: the audit log still holds a record for each of the
  // eleven crashes.
  EXPECT_EQ(audit_records(home.data_dir()).size(), 11u);
}

TEST(CrashHook, UnwritableLogFolderStillAudits) {
  ScratchHome home;
  // A regular file in the folder's place stops any file from being created beneath it, even for
  // root, whom permission bits would not stop.
  write_text(home.log_dir(), "a file where the folder should be");
  crash_report_hook(FatalInfo{"boom", std::nullopt});
  auto records = audit_records(home.data_dir());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["file"].get<std::string>().starts_with("crash-"));
}

// The real fatal path: a program that started like the windowed one dies.
class FatalProcess : public ::testing::Test {
 protected:
  ScratchHome home;
  // The mode picks how the probe dies and the message is what it dies with. PROBE_DSN is set only
  // when a sink port is given, and this is how the tests switch sending on.
  ProcessResult run(const std::string& mode, const std::string& message, std::optional<int> sink_port) {
    std::map<std::string, std::string> env = {{"HOME", home.path().string()}, {"NO_COLOR", "1"}};
    if (sink_port) env["PROBE_DSN"] = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(*sink_port) + "/3";
    return run_process({fatal_probe_binary(), mode, message}, environment_with(env, {"PROBE_DSN", "DRAVIK_LOG"}));
  }
  // Puts an e-mail address, a UUID, a long number and a home path into one message, so a single
  // report shows how each is scrubbed.
  static constexpr const char* kHostile =
      "kayıt bozuk: ali@example.com 123e4567-e89b-12d3-a456-426614174000 TCKN 12345678901 /home/ali/sozlesme.pdf";
};

TEST_F(FatalProcess, MainThreadWithConsentExits101AndSendsOneScrubbedReport) {
  HttpSink sink;
  ProcessResult r = run("main", kHostile, sink.port());
  EXPECT_EQ(r.exit_code, std::optional<int>(101)) << r.err;
  EXPECT_NE(r.err.find(kHostile), std::string::npos);  // the previous handler's message

  auto files = crash_files(home.log_dir());
  ASSERT_EQ(files.size(), 1u);
  std::string text = read_text(files[0]);
  EXPECT_NE(text.find("Mesaj   : " + std::string(kHostile) + "\n"), std::string::npos);  // unscrubbed, local only
  EXPECT_NE(text.find("Sürüm   : 0.3.13\n"), std::string::npos);
  EXPECT_NE(text.find("fatal_probe_main.cpp:"), std::string::npos);

  auto records = audit_records(home.data_dir());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["action"], "helper_stopped");
  EXPECT_EQ(records[0]["file"], files[0].filename().string());

  // The daily log names the crash file.
  bool logged = false;
  // A match in any daily file is enough, so it does not matter which day's file the line went to.
  for (const auto& e : fs::directory_iterator(home.log_dir())) {
    if (e.path().filename().string().starts_with("dravik-masaustu.")) {
      std::string log = read_text(e.path());
      logged |= log.find(" ERROR PANIC: " + std::string(kHostile)) != std::string::npos &&
                log.find("(rapor: " + files[0].filename().string() + ")") != std::string::npos;
    }
  }
  EXPECT_TRUE(logged);

  auto reqs = sink.wait_for(1, dravik_test::kLongWait);
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& body = reqs[0].body;
  auto l1 = body.find('\n');
  auto l2 = body.find('\n', l1 + 1);
  // The event is the third line of the body, after two header lines. The length leaves out the
  // final newline: for "a\nb\n{}\n" the size is 7 and l2 is 3, so two characters are taken from
  // position 4.
  auto event = parse_strict(body.substr(l2 + 1, body.size() - l2 - 2));
  ASSERT_TRUE(event) << body;
  EXPECT_EQ((*event)["level"], "fatal");
  std::string message = (*event)["message"]["formatted"];
  EXPECT_TRUE(message.starts_with("panic at ")) << message;
  EXPECT_TRUE(message.ends_with(": kayıt bozuk: <e-posta> <uuid> TCKN *********** /home/<user>/<file>.pdf")) << message;
  // These searches cover the whole body, so the raw values may not turn up in the headers or in
  // other event fields either.
  EXPECT_EQ(body.find("ali@example.com"), std::string::npos);
  EXPECT_EQ(body.find("sozlesme"), std::string::npos);
  EXPECT_EQ(body.find("12345678901"), std::string::npos);
  EXPECT_FALSE(event->contains("server_name"));
  // Waits a little for a second request; still having one shows that the crash was reported once.
  EXPECT_EQ(sink.wait_for(2, 300ms).size(), 1u);
}

TEST_F(FatalProcess, WithoutConsentNothingLeavesTheComputer) {
  HttpSink sink;  // listening, but the program is not told about it
  ProcessResult r = run("main", "boom", std::nullopt);
  EXPECT_EQ(r.exit_code, std::optional<int>(101)) << r.err;
  EXPECT_EQ(crash_files(home.log_dir()).size(), 1u);
  EXPECT_EQ(audit_records(home.data_dir()).size(), 1u);
  EXPECT_TRUE(sink.wait_for(1, 300ms).empty());
}

// An exception that reaches terminate has no source location, so the file and the report each use
// their own wording for an unknown place. The exit code is the same 101 as for a failure on the
// main thread.
TEST_F(FatalProcess, UncaughtExceptionEndsLikeEveryFatalError) {
  HttpSink sink;
  ProcessResult r = run("terminate", "kaçan istisna", sink.port());
  EXPECT_EQ(r.exit_code, std::optional<int>(101)) << r.err;
  auto files = crash_files(home.log_dir());
  ASSERT_EQ(files.size(), 1u);
  std::string text = read_text(files[0]);
  EXPECT_NE(text.find("Konum   : bilinmiyor\nMesaj   : kaçan istisna\n"), std::string::npos) << text;
  auto reqs = sink.wait_for(1, dravik_test::kLongWait);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].body.find("panic at <unknown location>: kaçan istisna"), std::string::npos) << reqs[0].body;
}

// The exit code 0 and the line on standard output show that the program went on after the failure,
// yet the crash file is written all the same.
TEST_F(FatalProcess, WorkerThreadFailureLeavesTheProgramRunning) {
  ProcessResult r = run("worker", "iş çöktü", std::nullopt);
  EXPECT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
  EXPECT_EQ(r.out, "worker job failed; program goes on\n");
  EXPECT_EQ(crash_files(home.log_dir()).size(), 1u);
}

}  // namespace
