// Tests of the audit log: record lines, open/append/rotate, the lock, file listing.
#include "audit/audit_log.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "audit/audit_lock.h"
#include "audit_test_support.h"
#include "json/strict.h"
#include "kit/fifo_trap.h"
#include "kit/lateness.h"
#include "kit/wait_until.h"
#include "util/clock.h"

namespace dravik_qes_core::audit {
namespace {

using namespace audit_test;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::system_clock;

// The current time in ts keeps the age rule out of the way: a log whose first record was just
// written is far below 31 days. audit_append writes the record as given, so the time is filled in
// here.
AuditRecord record(AuditAction a, bool ok, std::optional<std::string> error = std::nullopt) {
  AuditRecord r;
  r.ts = util::rfc3339_now();
  r.action = a;
  r.success = ok;
  r.error = std::move(error);
  return r;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// comparison with 0600 also fails when one of those is set.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The position of a word in the list is the numeric code of its action. An action inserted in the
// middle shifts the codes after it; before login_failed it would also break the 7 checked below.
TEST(AuditActionTest, VocabularyHasAllWordsInCodeOrder) {
  const std::vector<std::string> words = {
      "helper_started", "helper_stopped", "list_certs", "sign", "sign_pdf", "pin_prompt_shown",
      "pin_prompt_cancelled", "login_failed", "pin_locked_refused", "token_not_found",
      "autostart_enabled", "autostart_disabled", "update_available", "update_installed",
      "update_failed", "manual_pkcs11_module_approved", "manual_pkcs11_module_autoloaded",
      "origin_action_denied", "child_module_rejected", "audit_role_key_regenerated",
      "trust_root_added", "trust_root_removed"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto a = static_cast<AuditAction>(i);
    EXPECT_EQ(audit_action_word(a), words[i]);
    EXPECT_EQ(audit_action_from_word(words[i]), a);
  }
  EXPECT_EQ(audit_action_word(AuditAction::LoginFailed), "login_failed");
  EXPECT_EQ(static_cast<int>(AuditAction::LoginFailed), 7);
  EXPECT_FALSE(audit_action_from_word("Sign_pdf"));
  EXPECT_FALSE(audit_action_from_word(""));
}

TEST(AuditRecordJsonTest, AlwaysPresentMembersOnlyInOrder) {
  AuditRecord r;
  r.ts = "2024-05-01T10:20:30.5Z";
  r.action = AuditAction::ListCerts;
  r.success = true;
  EXPECT_EQ(audit_record_json(r).value(),
            R"({"ts":"2024-05-01T10:20:30.5Z","action":"list_certs","success":true})");
}

TEST(AuditRecordJsonTest, EveryMemberInTheFixedOrder) {
  AuditRecord r;
  r.ts = "2024-05-01T10:20:30Z";
  r.action = AuditAction::SignPdf;
  r.demand_id = "d1";
  r.cert_thumbprint = "ab12";
  r.success = false;
  // The quote and the line feed must come out escaped, since a raw line feed would split the
  // record over two lines of the log; the Turkish letters stay as plain UTF-8.
  r.error = "PIN \"yanlış\"\n";
  r.file = "Sözleşme.pdf";
  r.pades_level = "B-T";
  r.role_name = "Müdür";
  r.has_role = true;
  r.role_len = 5;
  r.role_mac = std::string(64, 'a');
  EXPECT_EQ(audit_record_json(r).value(),
            "{\"ts\":\"2024-05-01T10:20:30Z\",\"action\":\"sign_pdf\",\"demand_id\":\"d1\","
            "\"cert_thumbprint\":\"ab12\",\"success\":false,\"error\":\"PIN \\\"yanlış\\\"\\n\","
            "\"file\":\"Sözleşme.pdf\",\"pades_level\":\"B-T\",\"role_name\":\"Müdür\","
            "\"has_role\":true,\"role_len\":5,\"role_mac\":\"" +
                std::string(64, 'a') + "\"}");
}

TEST(AuditRecordJsonTest, InvalidUtf8IsASerializationFailureAndWritesNothing) {
  TempHome home;
  auto log = audit_log_open(home.data()).value();
  // The byte FF occurs in no valid UTF-8. The record is refused before anything reaches the file,
  // so the log opened above stays at 0 bytes with no half-written line.
  auto r = record(AuditAction::SignPdf, false, std::string("bad \xff byte"));
  auto res = audit_append(log, r);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().message.starts_with("audit log serialization failed: ")) << res.error().message;
  EXPECT_EQ(fs::file_size(home.log()), 0u);
}

TEST(AuditLogTest, OpenCreatesPrivateFolderLogAndLock) {
  TempHome home;
  {
    // The data folder is not created here first, so audit_log_open has to make it. The block
    // closes the log before its files are read.
    auto log = audit_log_open(home.data());
    ASSERT_TRUE(log) << log.error().message;
    EXPECT_EQ(log->path(), home.log());
    ASSERT_TRUE(audit_append(*log, record(AuditAction::ListCerts, true)));
  }
  EXPECT_EQ(mode_of(home.data()), 0700u);
  EXPECT_EQ(mode_of(home.log()), 0600u);
  EXPECT_EQ(mode_of(home.data() / "audit.lock"), 0600u);
  auto lines = lines_of(read_all(home.log()));
  ASSERT_EQ(lines.size(), 1u);
  auto v = json::parse_strict(lines[0]).value();
  EXPECT_EQ(v["action"], "list_certs");
  EXPECT_TRUE(read_all(home.log()).ends_with("}\n"));
}

TEST(AuditLogTest, OpenFailsWithTheFolderInTheText) {
  TempHome home;
  // A plain file as the parent makes creating the folder fail for root as well, which missing
  // permissions would not.
  write_all(home.root() / "file", "x");
  auto log = audit_log_open(home.root() / "file" / "sub");
  ASSERT_FALSE(log);
  EXPECT_TRUE(log.error().message.starts_with("audit log IO failed at " +
                                              (home.root() / "file" / "sub").string() + ": "))
      << log.error().message;
}

// A FIFO in the log's place: the open that every record and the start-up make fails at once instead of
// waiting for a reader that never comes, and a record is dropped as for any log that cannot be opened.
TEST(AuditLogTest, AFifoInTheLogsPlaceFailsTheOpenAtOnce) {
  TempHome home;
  fs::create_directories(home.data());
  // Empty means the call did not come back, false that it came back with a failed open; a plain
  // bool could not tell them apart.
  std::optional<bool> opened;
  EXPECT_TRUE(dravik_test::returns_beside_fifo(home.log(), [&] { opened = audit_log_open(home.data()).has_value(); }));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(*opened);
  std::optional<bool> done;
  fs::remove(home.log());
  EXPECT_TRUE(dravik_test::returns_beside_fifo(home.log(), [&] {
    audit_record(AuditEvent{AuditAction::ListCerts});
    done = true;
  }));
  EXPECT_TRUE(done);
}

// A log of the given size whose first line carries no time, so only size matters.
void make_log_of_size(const fs::path& p, std::uint64_t size) {
  write_all(p, "{\"action\":\"list_certs\"}\n");
  // Growing the file appends zero bytes, so the limit is reached without writing that much text.
  fs::resize_file(p, size);
}

TEST(AuditRotationTest, ExactlyTheLimitStaysOneByteMoreAfterAppendRotates) {
  TempHome home;
  fs::create_directories(home.data());
  // The rule is strictly above the limit: a file of exactly kAuditSizeLimit bytes survives the
  // open, and the record then pushes it over.
  make_log_of_size(home.log(), kAuditSizeLimit);
  {
    auto log = audit_log_open(home.data()).value();
    EXPECT_FALSE(fs::exists(home.data() / "audit.log.1"));
    EXPECT_EQ(fs::file_size(home.log()), kAuditSizeLimit);
    auto r = record(AuditAction::ListCerts, true);
    ASSERT_TRUE(audit_append(log, r));
    // The record went in first and moved with the file; the fresh log is empty.
    auto line = audit_record_json(r).value() + "\n";
    EXPECT_EQ(fs::file_size(home.data() / "audit.log.1"), kAuditSizeLimit + line.size());
    EXPECT_EQ(fs::file_size(home.log()), 0u);
    // Later appends go to the fresh file.
    ASSERT_TRUE(audit_append(log, r));
    EXPECT_EQ(read_all(home.log()), line);
  }
}

TEST(AuditRotationTest, OpenRotatesAFileAlreadyAboveTheLimit) {
  TempHome home;
  fs::create_directories(home.data());
  make_log_of_size(home.log(), kAuditSizeLimit + 1);
  auto log = audit_log_open(home.data()).value();
  EXPECT_EQ(fs::file_size(home.data() / "audit.log.1"), kAuditSizeLimit + 1);
  EXPECT_EQ(fs::file_size(home.log()), 0u);
}

TEST(AuditRotationTest, AgeOfTheFirstRecordDecides) {
  auto ts_ago = [](system_clock::duration d) {
    return "{\"ts\":\"" + util::rfc3339(system_clock::now() - d) +
           "\",\"action\":\"list_certs\",\"success\":true}";
  };
  struct Case {
    std::string name;
    std::string first_line;
    bool rotates;
  };
  // The border lies between 30 days 23 hours and 31 days. A first line whose time cannot be read,
  // or lies in the future, leaves the log where it is.
  const std::vector<Case> cases = {
      {"30 days 23 hours", ts_ago(days(30) + hours(23)), false},
      {"31 days", ts_ago(days(31)), true},
      {"400 days", ts_ago(days(400)), true},
      {"future", ts_ago(-days(400)), false},
      // The same instant 31 days ago, written as local time at +03:00.
      {"offset form, 31 days",
       "{\"ts\":\"" + util::rfc3339_seconds(system_clock::now() - days(31) + hours(3)).substr(0, 19) +
           "+03:00\"}",
       true},
      {"not JSON", "ts 2001-01-01T00:00:00Z", false},
      {"no ts", "{\"action\":\"sign_pdf\",\"success\":true}", false},
      {"ts not RFC 3339", "{\"ts\":\"1 Jan 2001\",\"action\":\"sign_pdf\"}", false},
      {"ts a number", "{\"ts\":978307200,\"action\":\"sign_pdf\"}", false},
      {"not an object", "[\"2001-01-01T00:00:00Z\"]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, or the audit.log.1 of a rotating case would still be there in the
    // next.
    TempHome home;
    // Later lines are old too: only the first line counts.
    write_all(home.log(), c.first_line + "\n" + ts_ago(days(900)) + "\n");
    auto before = read_all(home.log());
    auto log = audit_log_open(home.data());
    ASSERT_TRUE(log) << log.error().message;
    EXPECT_EQ(fs::exists(home.data() / "audit.log.1"), c.rotates);
    if (c.rotates) {
      EXPECT_EQ(read_all(home.data() / "audit.log.1"), before);
      EXPECT_EQ(fs::file_size(home.log()), 0u);
    } else {
      EXPECT_EQ(read_all(home.log()), before);
    }
  }
}

TEST(AuditRotationTest, ShiftsCopiesDropsTheOldestAndStrays) {
  TempHome home;
  fs::create_directories(home.data());
  write_all(home.log(), "current\n");
  // Five copies are laid out although a rotation keeps three. Copies 1 and 2 move up, the old copy
  // 3 is dropped, and 4 and 5 are removed as strays.
  for (int n = 1; n <= 5; ++n) {
    write_all(home.data() / ("audit.log." + std::to_string(n)), "copy" + std::to_string(n) + "\n");
  }
  auto log = audit_log_open(home.data()).value();  // first line not JSON: no age rotation
  ASSERT_TRUE(audit_rotate(log));
  EXPECT_EQ(read_all(home.log()), "");
  EXPECT_EQ(read_all(home.data() / "audit.log.1"), "current\n");
  EXPECT_EQ(read_all(home.data() / "audit.log.2"), "copy1\n");
  EXPECT_EQ(read_all(home.data() / "audit.log.3"), "copy2\n");
  EXPECT_FALSE(fs::exists(home.data() / "audit.log.4"));
  EXPECT_FALSE(fs::exists(home.data() / "audit.log.5"));
  auto files = list_audit_files(home.data()).files;
  EXPECT_EQ(files.size(), 4u);
}

TEST(AuditRotationTest, WorksWithGapsInTheCopies) {
  TempHome home;
  fs::create_directories(home.data());
  write_all(home.log(), "current\n");
  write_all(home.data() / "audit.log.2", "copy2\n");
  auto log = audit_log_open(home.data()).value();
  // Each copy moves up by one number and the gap is not closed: 2 becomes 3, the log becomes 1,
  // and number 2 stays free.
  ASSERT_TRUE(audit_rotate(log));
  EXPECT_EQ(read_all(home.data() / "audit.log.1"), "current\n");
  EXPECT_FALSE(fs::exists(home.data() / "audit.log.2"));
  EXPECT_EQ(read_all(home.data() / "audit.log.3"), "copy2\n");
}

TEST(AuditRotationTest, FailureIsReportedAndTheLogStaysUsable) {
  TempHome home;
  fs::create_directories(home.data());
  write_all(home.log(), "current\n");
  write_all(home.data() / "audit.log.2", "copy2\n");
  // A folder where copy 3 lies cannot be removed to make room for copy 2.
  fs::create_directories(home.data() / "audit.log.3" / "inside");
  auto log = audit_log_open(home.data()).value();
  // The failing move comes before the log itself is renamed, so copy 2 and the current log both
  // keep their places.
  auto res = audit_rotate(log);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().message.starts_with("rotation failed: ")) << res.error().message;
  EXPECT_EQ(read_all(home.data() / "audit.log.2"), "copy2\n");
  // The old handle is kept: the next record still lands in the current file.
  ASSERT_TRUE(audit_append(log, record(AuditAction::ListCerts, true)));
  EXPECT_EQ(lines_of(read_all(home.log())).size(), 2u);
}

TEST(AuditLockTest, AWriterWaitsBoundedlyAndThenFails) {
  TempHome home;
  fs::create_directories(home.data());
  auto held = AuditLock::acquire(home.data());
  ASSERT_TRUE(held);
  dravik_test::Lateness lateness;
  auto start = std::chrono::steady_clock::now();
  auto log = audit_log_open(home.data());
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(log);
  EXPECT_NE(log.error().message.find("audit.lock"), std::string::npos) << log.error().message;
  // The wait must last nearly the full kAuditLockWait, with 50 ms given away, and it must end: the
  // upper bound adds 3 seconds and passes through the lateness allowance.
  EXPECT_GE(waited, kAuditLockWait - std::chrono::milliseconds(50));
  EXPECT_LT(waited, lateness.allowance(kAuditLockWait + std::chrono::seconds(3)));
  EXPECT_FALSE(fs::exists(home.log()));  // nothing opened without the lock
}

TEST(AuditLockTest, TheLogHoldsTheLockForItsWholeLifeOnly) {
  TempHome home;
  fs::create_directories(home.data());
  {
    auto log = audit_log_open(home.data()).value();
    // Another holder (a separate open file description) is shut out meanwhile.
    int fd = ::open((home.data() / "audit.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes flock return at once; a blocking call would hang here for good, as the log
    // lives until the end of the block.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // Moving hands the lock on without letting go of it: a second attempt from outside still
    // fails.
    auto moved = std::move(log);
    int fd2 = ::open((home.data() / "audit.lock").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_NE(::flock(fd2, LOCK_EX | LOCK_NB), 0);
    ::close(fd2);
  }
  dravik_test::Lateness lateness;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(AuditLock::acquire(home.data()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, lateness.allowance(std::chrono::seconds(1)));
}

TEST(AuditLockTest, ChildProcessesDoNotInheritTheLock) {
  TempHome home;
  fs::create_directories(home.data());
  pid_t child = -1;
  {
    auto log = audit_log_open(home.data()).value();
    // A forked child shares the parent's open file description, and a flock lock lasts until every
    // copy of the descriptor is closed. The child's copy must go when sleep starts, as a
    // close-on-exec descriptor does; otherwise the lock would stay for about 3 seconds.
    child = ::fork();
    if (child == 0) {
      ::execlp("sleep", "sleep", "3", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The log is closed; a child still alive must not keep the lock.
  dravik_test::Lateness lateness;
  auto start = std::chrono::steady_clock::now();
  auto lock = AuditLock::acquire(home.data());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(lock);
  EXPECT_LT(took, lateness.allowance(std::chrono::seconds(1)));
  ::kill(child, SIGKILL);
  wait_child(child, std::chrono::seconds(5));
}

// No ts, so age never rotates a log that starts with this line; size alone decides. The text is
// also compared as a whole to tell filler from records.
const std::string kPrefillLine =
    "{\"action\":\"list_certs\",\"success\":true,\"error\":\"prefill\"}";

struct Census {
  std::size_t prefill = 0;
  std::vector<json::Value> written;  // every other line, each checked to parse as an object
};

// Reads the log and its rotated copies, since a record may have moved with the file. A line that
// is cut off or mixed with another fails the strict parse and so the test.
Census all_records(const fs::path& dir) {
  Census out;
  for (const auto& f : list_audit_files(dir).files) {
    for (const auto& line : lines_of(read_all(f))) {
      if (line == kPrefillLine) {
        ++out.prefill;
        continue;
      }
      auto v = json::parse_strict(line);
      EXPECT_TRUE(v && v->is_object()) << f << ": " << line.substr(0, 80);
      if (v) out.written.push_back(std::move(*v));
    }
  }
  return out;
}

// Fills the log to just below the size limit with parseable lines.
std::size_t prefill_near_limit(const fs::path& log, std::uint64_t headroom) {
  const std::string line = kPrefillLine + "\n";
  // The division rounds down. The line is 57 bytes with its line feed, so a headroom of 6000
  // leaves between 6000 and 6056 bytes free.
  const std::size_t count = (kAuditSizeLimit - headroom) / line.size();
  std::string all;
  all.reserve(count * line.size());
  for (std::size_t i = 0; i < count; ++i) all += line;
  write_all(log, all);
  return count;
}

TEST(AuditConcurrencyTest, ProcessesAppendingThroughARotationLoseNothing) {
  TempHome home;
  fs::create_directories(home.data());
  // 8 × 60 = 480 records of more than 50 bytes each come to over 24,000 bytes, far past the
  // roughly 6,000 left, so the limit is crossed while the children are still writing.
  const std::size_t prefilled = prefill_near_limit(home.log(), 6000);
  constexpr int kChildren = 8;
  constexpr int kEach = 60;

  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = dravik_test::fork_when_settled();
    if (pid == 0) {
      // Checks of the test framework made in a forked child do not reach the parent, so failures
      // are counted and handed over as the exit code.
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        // The log is opened anew for every record, which gives up the lock between records and
        // lets the processes take turns; after a rotation by one, the others must find the fresh
        // file.
        auto log = audit_log_open(home.data());
        if (!log) {
          ++failures;
          continue;
        }
        auto r = record(AuditAction::SignPdf, true,
                        "c" + std::to_string(c) + "-" + std::to_string(i));
        if (!audit_append(*log, r)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (auto pid : pids) EXPECT_EQ(wait_child(pid, std::chrono::seconds(120)), 0);

  EXPECT_TRUE(fs::exists(home.data() / "audit.log.1"));  // the appends crossed the limit
  auto census = all_records(home.data());
  EXPECT_EQ(census.prefill, prefilled);
  EXPECT_EQ(census.written.size(), static_cast<std::size_t>(kChildren * kEach));
  // The count alone could hide one lost and one doubled record. Each error text is unique, so 480
  // different texts prove that each arrived once.
  std::set<std::string> seen;
  for (const auto& r : census.written) seen.insert(r["error"].get<std::string>());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kChildren * kEach));
}

TEST(AuditConcurrencyTest, ThreadsWithTheirOwnLogsLoseNothing) {
  TempHome home;
  fs::create_directories(home.data());
  const std::size_t prefilled = prefill_near_limit(home.log(), 3000);
  constexpr int kThreads = 6;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // audit_record opens the log itself and reports no failure, so a lost record shows up only
        // in the count below. It is given no folder either; the home set up by TempHome decides
        // where it writes.
        audit_record({.action = AuditAction::SignPdf,
                      .success = true,
                      .error = "t" + std::to_string(t) + "-" + std::to_string(i)});
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(fs::exists(home.data() / "audit.log.1"));
  auto census = all_records(home.data());
  EXPECT_EQ(census.prefill, prefilled);
  EXPECT_EQ(census.written.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(AuditRecordTest, WritesTheFileNameOnlyAndNoRoleMembersWithoutARole) {
  TempHome home;
  audit_record({.action = AuditAction::SignPdf,
                .success = false,
                .error = std::string("PIN_INCORRECT"),
                .document = fs::path("/home/ayse/Belgeler/Sözleşme.pdf"),
                .cert_thumbprint = std::string("00ff"),
                .pades_level = std::string("B-T")});
  // An invalid byte in a file name becomes U+FFFD and the record is kept, whereas audit_append
  // refuses a record whose error text is not valid UTF-8.
  audit_record({.action = AuditAction::ListCerts, .success = true,
                .document = fs::path(std::string("/x/bad\xff.pdf"))});
  // std::filesystem gives an empty filename() for a path with a slash at the end; the record still
  // has to name the folder.
  audit_record({.action = AuditAction::ListCerts, .success = true,
                .document = fs::path("/x/folder/")});
  auto lines = lines_of(read_all(home.log()));
  ASSERT_EQ(lines.size(), 3u);
  auto v = json::parse_strict(lines[0]).value();
  std::vector<std::string> keys;
  // The parsed value keeps the members in written order, so this checks the order as well as the
  // absence of the role members.
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "action", "cert_thumbprint", "success", "error",
                                            "file", "pades_level"}));
  EXPECT_EQ(v["file"], "Sözleşme.pdf");
  EXPECT_TRUE(util::parse_rfc3339(v["ts"].get<std::string>()));
  EXPECT_EQ(json::parse_strict(lines[1]).value()["file"], "bad\xEF\xBF\xBD.pdf");
  EXPECT_EQ(json::parse_strict(lines[2]).value()["file"], "folder");
  EXPECT_FALSE(fs::exists(home.data() / "audit-role.key"));
}

TEST(AuditRecordTest, SilentWhenTheLogCannotBeOpened) {
  TempHome home;
  fs::create_directories(home.data());
  fs::create_directories(home.log());  // a folder where the file should be
  // No error comes out, and the folder in the way is neither removed nor renamed.
  audit_record({.action = AuditAction::ListCerts, .success = true});
  EXPECT_TRUE(fs::is_directory(home.log()));
}

TEST(ListAuditFilesTest, KeepsLogsAndCopiesSortedSkipsLinksAndFolders) {
  TempHome home;
  const auto d = home.data();
  fs::create_directories(d);
  // Names that start with audit.log are kept, audit.log.bak included; audit.lo is too short, and
  // xaudit.log has the name in the wrong place.
  for (const char* n : {"audit.log.1", "audit.log", "audit.log.bak", "audit.lock", "audit.lo",
                        "audit-role.key", "xaudit.log"}) {
    write_all(d / n, "x");
  }
  // The folder has a fitting name but is passed over without being counted; the two links, one
  // live and one dangling, are the 2 in symlinks_skipped.
  fs::create_directories(d / "audit.log.d");
  fs::create_symlink(d / "audit.log", d / "audit.log.9");
  fs::create_symlink(d / "nowhere", d / "audit.log.8");
  auto list = list_audit_files(d);
  EXPECT_EQ(list.files, (std::vector<fs::path>{d / "audit.log", d / "audit.log.1",
                                               d / "audit.log.bak"}));
  EXPECT_EQ(list.symlinks_skipped, 2u);

  // A missing folder gives an empty list, not an error.
  auto none = list_audit_files(d / "missing");
  EXPECT_TRUE(none.files.empty());
  EXPECT_EQ(none.symlinks_skipped, 0u);
}

}  // namespace
}  // namespace dravik_qes_core::audit
