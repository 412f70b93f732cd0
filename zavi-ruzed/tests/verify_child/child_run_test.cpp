// The desktop side of a child run against stub children written in Python: every failure class, the fetch
// relay with its request numbers, the cancel grace, the deadline, and nothing left behind afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child/child_program_locator.h"
#include "kit/wait_until.h"
#include "verify/report.h"
#include "verify_child/child_io.h"
#include "verify_child/child_run.h"
#include "verify_child/pipe_thread_start.h"

namespace {
namespace fs = std::filesystem;
namespace vc = dravik_zozo_derez::verify_child;
using Clock = std::chrono::steady_clock;
using F = vc::VerifyChildFailure;

// Frame helpers every stub starts with.
constexpr const char* kStubHead = R"(#!/usr/bin/python3
import os, struct, sys, time
inp = sys.stdin.buffer
out = sys.stdout.buffer
def read_frame():
    h = inp.read(5)
    if len(h) < 5:
        sys.exit(3)
    n = struct.unpack('<I', h[1:])[0]
    return h[0], inp.read(n)
def write_frame(k, p):
    out.write(bytes([k]) + struct.pack('<I', len(p)) + p)
    out.flush()
def put(name, data):
    with open(os.path.join(DIR, name + '.tmp'), 'wb') as f:
        f.write(data)
    os.rename(os.path.join(DIR, name + '.tmp'), os.path.join(DIR, name))
def wait_for(name):
    while not os.path.exists(os.path.join(DIR, name)):
        time.sleep(0.02)
)";

// A file that is missing or can't be opened gives an empty string, not an error, so in the content
// checks below it shows up as a mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The directory iterator holds a descriptor of its own while it counts, so the number is one too
// high every time. Only the difference between two calls has a meaning.
std::size_t open_fds() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The whole line is kept as text, since the fixture only asks whether it is the same before and
// after a test.
std::string thread_line() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) return line;
  }
  return {};
}

// Waits for a file that a stub writes; the stub's own run bounds how long.
bool wait_for_file(const fs::path& p) {
  const auto give_up = Clock::now() + std::chrono::minutes(2);
  // Stubs write through put(), which renames a finished .tmp file into place. A file that exists
  // under its final name is therefore complete and can be read at once.
  while (!fs::exists(p)) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gives each test a temporary folder for its stub script and the files the stub leaves, and
// compares descriptors, threads and the last child's pid before and after. A test must join its
// own helper threads before it returns, or they are counted as left behind.
class ChildRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and that string
    // then holds the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "child-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The baseline is taken before any run starts, so whatever a test adds and does not give back
    // shows as a difference in TearDown.
    fds_before_ = open_fds();
    threads_before_ = thread_line();
  }
  void TearDown() override {
    // Every run has ended its child, joined its threads and closed its pipes. A joined thread may still be
    // counted for a moment while the kernel takes it down, so the count is awaited.
    EXPECT_EQ(open_fds(), fds_before_);
    // The result of the wait is not used: if the count never settles, the comparison after it
    // fails and prints both lines.
    dravik_test::wait_until([&] { return thread_line() == threads_before_; });
    EXPECT_EQ(thread_line(), threads_before_);
    // Tests that start several children check and remove the pid file after each one, and a run
    // that starts nothing never writes it, so its absence is normal.
    if (fs::exists(dir_ / "pid")) {
      const std::string pid = read_file(dir_ / "pid");
      EXPECT_FALSE(fs::exists("/proc/" + pid)) << "child " << pid << " still exists";
    }
    fs::remove_all(dir_);
  }

  // Builds the script from the frame helpers, the folder name, a line that records the pid, and
  // then the body. The pid is on disk before the body reads its first frame. The settings have no
  // relay and no online part unless the test adds them.
  vc::ChildRunSettings stub(const std::string& body) {
    const fs::path script = dir_ / "stub.py";
    {
      // The inner block closes the stream, so the script is completely written before anything can
      // run it.
      std::ofstream out(script);
      out << kStubHead << "DIR = '" << dir_.string() << "'\nput('pid', str(os.getpid()).encode())\n" << body;
    }
    // The script is started as a program through its interpreter line, so the owner needs the
    // execute permission.
    fs::permissions(script, fs::perms::owner_all);
    vc::ChildRunSettings settings;
    settings.program = dravik_qes_core::child::fixed_program(script.string());
    return settings;
  }

  // The smallest result a child can send. The state is derived from the same report, so the two
  // agree, and the note "stub" lets a test see that the result it got is this one.
  std::string result_json() {
    vc::WireVerified result;
    result.report = dravik_qes_core::verify::outcome_new({}, std::string("stub"), 0);
    result.state = dravik_qes_core::verify::signature_summaries(result.report);
    return vc::serialize_wire_verified(result);
  }

  fs::path dir_;
  std::size_t fds_before_ = 0;
  std::string threads_before_;
};

TEST_F(ChildRun, ChildrenWithoutAReadableResult) {
  struct Case {
    std::string name;
    std::string body;
    F expected;
  };
  // A child that ends without a whole result frame gives NoResult: the third case sends 3 of the 5
  // header bytes. A frame that breaks the rules gives Malformed. The oversized case announces
  // 67108865 bytes, one more than 64 MiB, sends none of them and sleeps, so it must be refused
  // from the header alone.
  const Case cases[] = {
      {"silent exit", "sys.exit(0)\n", F::NoResult},
      {"crash", "read_frame(); os.kill(os.getpid(), 11)\n", F::NoResult},
      {"ends inside a frame", "read_frame(); read_frame(); out.write(bytes([11, 5, 0])); out.flush()\n",
       F::NoResult},
      {"result over its limit", "read_frame(); read_frame(); out.write(bytes([11]) + struct.pack('<I', 67108865));"
                                " out.flush(); time.sleep(600)\n", F::Malformed},
      {"scan facts in verify mode", "read_frame(); read_frame(); write_frame(12, b'{}')\n", F::Malformed},
      {"unknown kind", "read_frame(); read_frame(); write_frame(13, b'')\n", F::Malformed},
      {"unreadable result", "read_frame(); read_frame(); write_frame(11, b'{\"report\": 1}')\n", F::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = stub(c.body);
    const auto run = vc::verify_child_run("%PDF-1.7 document", std::nullopt, settings, vc::new_verify_cancel_token());
    // The error may only be read when there is no value, hence an ASSERT and not an EXPECT.
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.expected);
    const std::string pid = read_file(dir_ / "pid");
    EXPECT_FALSE(fs::exists("/proc/" + pid));
    // Removed so that the pid read in the next round can only come from the next child.
    fs::remove(dir_ / "pid");
  }
}

TEST_F(ChildRun, AThreadThatCannotStartEndsTheRunAbnormallyWithTheChildGone) {
  // Clears the gate on every way out of the test. Left set, it would act on later runs in this
  // process and use references to locals that no longer exist.
  struct GateOff {
    ~GateOff() { vc::set_pipe_thread_gate({}); }
  } gate_off;
  // With Writer as the failing thread the gate lets Reader pass, so each of the two starts is made
  // to fail on its own.
  for (const vc::PipeThread failing : {vc::PipeThread::Reader, vc::PipeThread::Writer}) {
    SCOPED_TRACE(failing == vc::PipeThread::Reader ? "reader" : "writer");
    const auto settings = stub("time.sleep(600)\n");
    bool child_was_running = false;
    vc::set_pipe_thread_gate([&](vc::PipeThread which) {
      if (which != failing) return;
      // The failure comes while the child is surely running.
      child_was_running = wait_for_file(dir_ / "pid");
      // The same exception and error code that std::thread throws when the system cannot give it
      // another thread.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
    });
    EXPECT_THROW((void)vc::verify_child_run("doc", std::nullopt, settings, vc::new_verify_cancel_token()),
                 std::system_error);
    vc::set_pipe_thread_gate({});
    ASSERT_TRUE(child_was_running);
    const std::string pid = read_file(dir_ / "pid");
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << "child " << pid << " still exists";
    fs::remove(dir_ / "pid");
  }
}

TEST_F(ChildRun, AChildKilledFromOutsideGivesNoResult) {
  const auto settings = stub("read_frame(); read_frame(); time.sleep(600)\n");
  // The pid file appears before the stub reads anything, so the kill may land before, between or
  // after the two frames. The expected failure is the same in each case.
  std::thread killer([this] {
    if (!wait_for_file(dir_ / "pid")) return;
    ::kill(std::stoi(read_file(dir_ / "pid")), SIGKILL);
  });
  const auto run = vc::verify_child_run("doc", std::nullopt, settings, vc::new_verify_cancel_token());
  // Joined before the first ASSERT, because an ASSERT returns from the test and destroying a
  // thread that is still joinable ends the whole process.
  killer.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), F::NoResult);
}

TEST_F(ChildRun, FetchRequestsAreRelayedInOrderAndTheResultIsRead) {
  fs::path result_path = dir_ / "result.json";
  { std::ofstream(result_path, std::ios::binary) << result_json(); }
  // The stub reads request, document and original in that order, then sends one ask at a time and
  // waits for its answer before the next. It stores what it received, so the parent's side of the
  // exchange can be checked byte for byte.
  auto settings = stub(R"(k, req = read_frame()
k2, doc = read_frame()
k3, orig = read_frame()
put('start', req + b'|' + doc + b'|' + orig)
answers = b''
for ask in (b'ask-one', b'ask-two'):
    write_frame(10, ask)
    k, p = read_frame()
    answers += bytes([k]) + p + b';'
put('answers', answers)
write_frame(11, open(os.path.join(DIR, 'result.json'), 'rb').read())
)");
  vc::OnlineRun online;
  online.now_unix = 1700000000;
  online.crl_first = true;
  online.run_budget = std::chrono::milliseconds(1000);
  online.made_at = Clock::now() - std::chrono::seconds(5);  // used up: the child is told 0
  settings.online = online;
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  // The remaining time must be above zero here although the online budget is used up, so the relay
  // is not given what is left of that budget.
  settings.relay = [&seen](std::string_view payload, std::uint32_t number, std::chrono::milliseconds remaining) {
    EXPECT_GT(remaining.count(), 0);
    seen.emplace_back(std::string(payload), number);
    return vc::RelayReply{vc::FrameKind::FetchBody, "body-" + std::to_string(number)};
  };
  const auto run = vc::verify_child_run("the document", std::string_view("the original"), settings,
                                        vc::new_verify_cancel_token());
  ASSERT_TRUE(run) << vc::verify_child_failure_name(run.error());
  EXPECT_EQ(run->report.note, std::string("stub"));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint32_t>>{{"ask-one", 1}, {"ask-two", 2}}));
  // The kind byte 4 stands in a literal of its own: in "\x04body" the letter b would be read as
  // another hex digit.
  EXPECT_EQ(read_file(dir_ / "answers"), std::string("\x04" "body-1;\x04" "body-2;"));
  vc::Request expected;
  expected.has_original = true;
  // 1000 ms of budget less the 5 s already gone is negative, and the request carries 0 in its
  // place.
  expected.online = vc::OnlineConfig{1700000000, 0, true};
  EXPECT_EQ(read_file(dir_ / "start"), vc::serialize_request(expected) + "|the document|the original");
}

TEST_F(ChildRun, WithoutARelayEveryFetchIsRefusedAsHostNotAllowed) {
  const auto settings = stub(R"(read_frame(); read_frame()
write_frame(10, b'{}')
k, p = read_frame()
put('answer', bytes([k]) + p)
time.sleep(600)
)");
  // The stub sleeps once it has stored its answer. Killing it then ends the run early, without
  // waiting for the deadline.
  std::thread ender([this] {
    if (!wait_for_file(dir_ / "answer")) return;
    ::kill(std::stoi(read_file(dir_ / "pid")), SIGKILL);
  });
  const auto run = vc::verify_child_run("doc", std::nullopt, settings, vc::new_verify_cancel_token());
  ender.join();
  EXPECT_EQ(run.error(), F::NoResult);
  // A frame of kind 5 with the single payload byte 1.
  EXPECT_EQ(read_file(dir_ / "answer"), std::string("\x05\x01", 2));
}

TEST_F(ChildRun, ACancelEndsTheRunAfterItsGrace) {
  // The file "started" appears only after both frames are read, so the cancel meets a child at
  // work. A token set before the start would also give Cancelled, but without any child.
  const auto settings = stub("read_frame(); read_frame(); put('started', b''); time.sleep(600)\n");
  const auto cancel = vc::new_verify_cancel_token();
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    if (!wait_for_file(dir_ / "started")) return;
    // Taken before the token is set, so the measured span covers the whole grace. The main thread
    // reads it only after the join.
    cancelled_at = Clock::now();
    cancel->store(true);
  });
  const auto run = vc::verify_child_run("doc", std::nullopt, settings, cancel);
  const auto ended = Clock::now();
  canceller.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), F::Cancelled);
  // Never before the grace; the 30 s deadline of the run would give Deadline instead.
  EXPECT_GE(ended - cancelled_at, std::chrono::seconds(5));
}

TEST_F(ChildRun, AResultWithinTheGraceIsKept) {
  { std::ofstream(dir_ / "result.json", std::ios::binary) << result_json(); }
  // The cancel comes while the child waits for a fetch answer; its result follows the answer at once.
  auto settings = stub(R"(read_frame(); read_frame()
write_frame(10, b'{}')
read_frame()
write_frame(11, open(os.path.join(DIR, 'result.json'), 'rb').read())
time.sleep(600)
)");
  const auto cancel = vc::new_verify_cancel_token();
  // Setting the token inside the relay fixes the order: the cancel is always there before the
  // child gets its answer and can send its result. The stub then sleeps on, so the run has to end
  // it.
  settings.relay = [&cancel](std::string_view, std::uint32_t, std::chrono::milliseconds) {
    cancel->store(true);
    return vc::RelayReply{vc::FrameKind::FetchBody, "body"};
  };
  const auto run = vc::verify_child_run("doc", std::nullopt, settings, cancel);
  ASSERT_TRUE(run) << vc::verify_child_failure_name(run.error());
  EXPECT_EQ(run->report.note, std::string("stub"));
}

TEST_F(ChildRun, ASleepingScanChildMeetsItsDeadline) {
  const auto settings = stub("read_frame(); read_frame(); time.sleep(600)\n");
  const auto started = Clock::now();
  // An empty document still goes out as a frame, since the stub reads two frames before it sleeps.
  const auto run = vc::verify_child_scan_run("", vc::new_verify_cancel_token(), settings.program);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), F::Deadline);
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ChildRun, ScanModeReadsOnlyScanFacts) {
  // The raw string leaves the backslashes to Python, which turns them into the UTF-8 bytes of the
  // title compared below.
  auto settings = stub(R"(k, req = read_frame(); read_frame()
put('request', req)
write_frame(12, b'{"pages": 3, "title": "Ba\xc5\x9fl\xc4\xb1k", "signing_blocked": null}')
)");
  const auto run = vc::verify_child_scan_run("%PDF", vc::new_verify_cancel_token(), settings.program);
  ASSERT_TRUE(run) << vc::verify_child_failure_name(run.error());
  EXPECT_EQ(run->pages, std::optional<std::uint64_t>(3));
  EXPECT_EQ(run->title, std::optional<std::string>("Başlık"));
  vc::Request scan;
  scan.scan = true;
  EXPECT_EQ(read_file(dir_ / "request"), vc::serialize_request(scan));

  // The reverse of the verify mode case above: a result frame, kind 11, is refused when scan facts
  // are expected.
  settings = stub("read_frame(); read_frame(); write_frame(11, b'')\n");
  EXPECT_EQ(vc::verify_child_scan_run("%PDF", vc::new_verify_cancel_token(), settings.program).error(), F::Malformed);
}

TEST_F(ChildRun, NothingStartsAfterACancelOrWithoutAProgram) {
  int located = 0;
  vc::ChildRunSettings settings;
  // The counter shows whether the program was even looked up. It must stay 0, so the token is
  // checked before the locator is called.
  settings.program = [&located]() -> std::expected<std::string, dravik_qes_core::child::ChildProgramError> {
    ++located;
    return std::string("/bin/true");
  };
  const auto cancel = vc::new_verify_cancel_token();
  cancel->store(true);
  EXPECT_EQ(vc::verify_child_run("doc", std::nullopt, settings, cancel).error(), F::Cancelled);
  EXPECT_EQ(located, 0);

  // Both ways of having no program end as Spawn: a locator that reports an error, and a path where
  // no file exists.
  settings.program = []() -> std::expected<std::string, dravik_qes_core::child::ChildProgramError> {
    return std::unexpected(dravik_qes_core::child::ChildProgramError{"no executable"});
  };
  EXPECT_EQ(vc::verify_child_run("doc", std::nullopt, settings, vc::new_verify_cancel_token()).error(), F::Spawn);
  settings.program = dravik_qes_core::child::fixed_program((dir_ / "missing").string());
  EXPECT_EQ(vc::verify_child_run("doc", std::nullopt, settings, vc::new_verify_cancel_token()).error(), F::Spawn);
}

}  // namespace
