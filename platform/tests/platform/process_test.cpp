#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "kit/lateness.h"
#include "kit/wait_until.h"
#include "platform/bounded_wait.h"
#include "platform/pipe_io.h"

namespace {

using namespace dravik_platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ChildCommand sh(const std::string& script) {
  ChildCommand c("/bin/sh");
  c.arg("-c").arg(script);
  return c;
}

BoundedWait run(ChildCommand c, std::chrono::milliseconds limit) {
  auto child = spawn(c);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
  if (!child) return {};
  BoundedWaitOptions o;
  o.limit = limit;
  return wait_bounded(*child, o);
}

// True when the process is gone or only a zombie is left of it.
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// A killed process is gone once the kernel has taken it down, which a busy machine may take its time over.
bool dies(pid_t pid) {
  return dravik_test::wait_until([&] { return dead(pid); });
}

TEST(Process, CollectsBothStreamsAndTheExitCode) {
  auto r = run(sh("printf 'out'; printf 'err' >&2; exit 3"), 10s);
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_EQ(r.out.bytes, "out");
  EXPECT_EQ(r.err.bytes, "err");
  EXPECT_EQ(r.status, (ExitStatus{3, std::nullopt}));
  EXPECT_EQ(exit_status_fields(r.status), "code=Some(3) signal=None");
}

TEST(Process, ArgumentsReachTheProgramUntouchedWithoutAShell) {
  // Shell syntax in an argument is just bytes for the program.
  ChildCommand c("/bin/echo");
  c.arg("$HOME; `id` | x").arg("");
  auto r = run(c, 10s);
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_EQ(r.out.bytes, "$HOME; `id` | x \n");
}

TEST(Process, OnlyTheThreeStandardDescriptorsAreInherited) {
  // Descriptors this process leaves open without close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const int high = ::dup2(leaked, 77);
  ASSERT_EQ(high, 77);
  int plain_pipe[2];
  ASSERT_EQ(::pipe(plain_pipe), 0);

  auto r = run(sh("ls /proc/$$/fd"), 10s);
  ::close(leaked);
  ::close(high);
  ::close(plain_pipe[0]);
  ::close(plain_pipe[1]);
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_EQ(r.out.bytes, "0\n1\n2\n");
}

TEST(Process, OurPipeEndsAreCloseOnExec) {
  auto child = spawn(sh("cat >/dev/null"));
  ASSERT_TRUE(child.has_value());
  for (int fd : {child->stdin_fd(), child->stdout_fd(), child->stderr_fd()}) {
    ASSERT_GT(fd, 2);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  BoundedWaitOptions o;
  o.limit = 10s;
  EXPECT_EQ(wait_bounded(*child, o).end, BoundedWait::End::Exited);  // stdin closed first, so cat ends
}

TEST(Process, EnvironmentChangesApplyInOrder) {
  ::setenv("DRAVIK_PROC_KEEP", "kept", 1);
  ::setenv("DRAVIK_PROC_DROP", "dropped", 1);
  ::setenv("DRAVIK_PROC_RESET", "old", 1);
  ChildCommand c("/usr/bin/env");
  c.env_remove("DRAVIK_PROC_DROP").env_remove("DRAVIK_PROC_RESET").env("DRAVIK_PROC_RESET", "new");
  c.env("DRAVIK_PROC_LATE", "x").env_remove("DRAVIK_PROC_LATE");
  auto r = run(c, 10s);
  ::unsetenv("DRAVIK_PROC_KEEP");
  ::unsetenv("DRAVIK_PROC_DROP");
  ::unsetenv("DRAVIK_PROC_RESET");
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_NE(r.out.bytes.find("DRAVIK_PROC_KEEP=kept\n"), std::string::npos);
  EXPECT_EQ(r.out.bytes.find("DRAVIK_PROC_DROP"), std::string::npos);
  EXPECT_NE(r.out.bytes.find("DRAVIK_PROC_RESET=new\n"), std::string::npos);
  EXPECT_EQ(r.out.bytes.find("DRAVIK_PROC_LATE"), std::string::npos);
}

TEST(Process, NullStdinReadsEndOfFile) {
  ChildCommand c = sh("cat; echo end");
  c.stdin_mode(Stdio::Null);
  auto r = run(c, 10s);
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_EQ(r.out.bytes, "end\n");
}

TEST(Process, IgnoredSignalsAreResetForTheChild) {
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
  // SigIgn of /proc/self/status: a bit mask of ignored signals, SIGPIPE is bit 12.
  auto r = run(sh("grep SigIgn /proc/self/status"), 10s);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  const auto mask = std::stoull(r.out.bytes.substr(r.out.bytes.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << r.out.bytes;
}

TEST(Process, ChildLeadsItsOwnProcessGroup) {
  auto child = spawn(sh("sleep 5"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
}

TEST(Process, MissingProgramFailsAtSpawn) {
  auto child = spawn(ChildCommand("/nonexistent/dravik-program"));
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().os_error, ENOENT);
  EXPECT_EQ(child.error().message, "No such file or directory");
}

TEST(Process, SignalKilledChildRendersNoCodeAndTheSignal) {
  auto r = run(sh("kill -9 $$"), 10s);
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_EQ(r.status, (ExitStatus{std::nullopt, SIGKILL}));
  EXPECT_EQ(exit_status_fields(r.status), "code=None signal=Some(9)");
  EXPECT_EQ(r.status.code_or_negative_signal(), -9);
}

TEST(Process, GrandchildHoldingThePipeDoesNotHangTheWait) {
  // The background sleep keeps stdout and stderr open after the child exits.
  dravik_test::Lateness lateness;
  const auto start = Clock::now();
  auto child = spawn(sh("sleep 30 & echo $!"));
  ASSERT_TRUE(child.has_value());
  const pid_t group = child->pid();
  BoundedWaitOptions o;
  o.limit = 20s;
  auto r = wait_bounded(*child, o);
  const auto took = Clock::now() - start;
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_EQ(r.status, (ExitStatus{0, std::nullopt}));
  EXPECT_LT(took, lateness.allowance(5s));
  const pid_t grandchild = std::stoi(r.out.bytes);
  EXPECT_FALSE(dead(grandchild));  // a normal end leaves the rest of the group alone
  ::kill(-group, SIGKILL);
  EXPECT_TRUE(dies(grandchild));
}

TEST(Process, TimeOutKillsTheWholeGroup) {
  dravik_test::Lateness lateness;
  const auto start = Clock::now();
  auto child = spawn(sh("sleep 60 & echo $!; wait"));
  ASSERT_TRUE(child.has_value());
  BoundedWaitOptions o;
  o.limit = 1s;
  auto r = wait_bounded(*child, o);
  const auto took = Clock::now() - start;
  ASSERT_EQ(r.end, BoundedWait::End::TimedOut);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, lateness.allowance(5s));
  EXPECT_TRUE(child->reaped());
  EXPECT_EQ(r.status, (ExitStatus{std::nullopt, SIGKILL}));
  const pid_t grandchild = std::stoi(r.out.bytes);  // what was written before the time-out is kept
  EXPECT_TRUE(dies(grandchild));
}

TEST(Process, TimeOutWithAPipeHeldOutsideTheGroupStillReturns) {
  // setsid puts the sleeper in a session of its own: the group kill misses it,
  // and it keeps stdout open. The wait must not follow it.
  dravik_test::Lateness lateness;
  const auto start = Clock::now();
  auto child = spawn(sh("setsid sleep 30 & echo $!; sleep 60"));
  ASSERT_TRUE(child.has_value());
  BoundedWaitOptions o;
  o.limit = 1s;
  auto r = wait_bounded(*child, o);
  const auto took = Clock::now() - start;
  ASSERT_EQ(r.end, BoundedWait::End::TimedOut);
  EXPECT_LT(took, lateness.allowance(5s));
  if (!r.out.bytes.empty()) ::kill(std::stoi(r.out.bytes), SIGKILL);
}

TEST(Process, OutputBeyondTheCapIsCountedNotKept) {
  ChildCommand c = sh("head -c 100 /dev/zero; head -c 70 /dev/zero >&2");
  auto child = spawn(c);
  ASSERT_TRUE(child.has_value());
  BoundedWaitOptions o;
  o.limit = 10s;
  o.keep_bytes = 80;
  auto r = wait_bounded(*child, o);
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_EQ(r.out.bytes.size(), 80u);
  EXPECT_TRUE(r.out.overflowed);
  EXPECT_EQ(r.err.bytes.size(), 70u);
  EXPECT_FALSE(r.err.overflowed);
}

TEST(Process, DroppingAChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = spawn(sh("sleep 60"));
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  EXPECT_TRUE(dead(pid));
  EXPECT_FALSE(std::ifstream("/proc/" + std::to_string(pid) + "/stat"));  // reaped, not a zombie
}

// A write into a pipe whose reader is gone: it must fail with EPIPE and leave no SIGPIPE behind, with the
// signal's default action (which would end this test program) in place.
template <typename Write>
void expect_epipe_without_signal(Write write) {
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &old), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  const std::expected<void, int> r = write(p[1]);
  ::close(p[1]);
  sigset_t pending;
  sigpending(&pending);
  const bool left_pending = sigismember(&pending, SIGPIPE) == 1;
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EPIPE);
  EXPECT_FALSE(left_pending);
}

TEST(PipeIo, WriteToAClosedReaderFailsWithoutASignal) {
  const std::uint8_t bytes[] = {'1', '2', '3', '4'};
  expect_epipe_without_signal([&](int fd) { return write_all_until(fd, bytes, Clock::now() + 1s); });
}

// The referenced write: a pipe (widened or not) gets every byte in order through a reader that takes them
// in odd-sized pieces; a file, which cannot take references, gets them by copy; a closed reader gives EPIPE
// and no signal.
TEST(PipeIo, ReferencedWriteDeliversEveryByte) {
  std::string big(3 * (1 << 20) + 4099, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size());
  for (const std::size_t pipe_size : {std::size_t{0}, std::size_t{1} << 20}) {
    SCOPED_TRACE(pipe_size);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    if (pipe_size != 0) widen_pipe(p[1], pipe_size);
    std::string got;
    std::thread reader([fd = p[0], &got] {
      char piece[7001];
      ssize_t n = 0;
      while ((n = ::read(fd, piece, sizeof piece)) > 0) got.append(piece, static_cast<std::size_t>(n));
      ::close(fd);
    });
    auto r = write_all_referenced(p[1], bytes);
    ::close(p[1]);
    reader.join();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(got == big);
  }
  char name[] = "/tmp/referenced-write-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ASSERT_TRUE(write_all_referenced(file, bytes).has_value());
  std::ifstream in(name, std::ios::binary);
  const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::close(file);
  ::unlink(name);
  EXPECT_TRUE(back == big);
  expect_epipe_without_signal([&](int fd) { return write_all_referenced(fd, bytes); });
}

TEST(PipeIo, WriteThatCannotFinishTimesOut) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string big(1 << 20, 'x');  // more than a pipe holds, and nobody reads
  dravik_test::Lateness lateness;
  const auto start = Clock::now();
  auto r = write_all_until(p[1], std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()),
                           Clock::now() + 300ms);
  ::close(p[0]);
  ::close(p[1]);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ETIMEDOUT);
  EXPECT_LT(Clock::now() - start, lateness.allowance(3s));
}

TEST(PipeIo, LineReadStopsAtTheLineFeedAndLeavesTheRest) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "first\nsecond", 12), 12);
  auto line = read_line_until(p[0], 128, Clock::now() + 1s);
  EXPECT_EQ(line.end, LineRead::End::LineFeed);
  EXPECT_EQ(line.bytes, "first");
  char rest[16] = {};
  EXPECT_EQ(::read(p[0], rest, sizeof rest), 6);
  EXPECT_EQ(std::string(rest), "second");

  auto none = read_line_until(p[0], 128, Clock::now() + 200ms);
  EXPECT_EQ(none.end, LineRead::End::Timeout);

  ASSERT_EQ(::write(p[1], "abcdef", 6), 6);
  auto full = read_line_until(p[0], 4, Clock::now() + 1s);
  EXPECT_EQ(full.end, LineRead::End::Full);
  EXPECT_EQ(full.bytes, "abcd");
  ::close(p[1]);
  auto eof = read_line_until(p[0], 128, Clock::now() + 1s);
  EXPECT_EQ(eof.end, LineRead::End::Eof);
  EXPECT_EQ(eof.bytes, "ef");
  ::close(p[0]);
}

}  // namespace

namespace limited {

// A child with limits starts on its own road (a clone that shares memory until its exec); it must keep every
// promise of the plain road and add its limits.
ChildLimits some_limits() {
  ChildLimits l;
  l.address_space = 3ull << 30;
  l.no_core_dump = true;
  l.die_with_parent = true;
  return l;
}

ChildCommand limited_sh(const std::string& script) {
  ChildCommand c = sh(script);
  c.limits(some_limits());
  return c;
}

// One row of /proc/<pid>/limits: soft and hard value.
std::pair<std::string, std::string> limit_row(const std::string& limits, const std::string& name) {
  const auto at = limits.find(name);
  if (at == std::string::npos) return {};
  std::string rest = limits.substr(at + name.size(), limits.find('\n', at) - at - name.size());
  std::istringstream words(rest);
  std::string soft, hard;
  words >> soft >> hard;
  return {soft, hard};
}

TEST(LimitedSpawn, TheLimitsHoldFromTheProgramsFirstInstruction) {
  auto r = run(limited_sh("cat /proc/self/limits; grep -E 'SigIgn|SigBlk' /proc/self/status; ls /proc/self/fd"), 10s);
  ASSERT_EQ(r.end, BoundedWait::End::Exited) << r.err.bytes;
  EXPECT_EQ(limit_row(r.out.bytes, "Max address space"),
            std::make_pair(std::to_string(3ull << 30), std::to_string(3ull << 30)));
  EXPECT_EQ(limit_row(r.out.bytes, "Max core file size"), std::make_pair(std::string("0"), std::string("0")));
  // No signal ignored or blocked from the parent's side, and only the standard handles (plus ls's own).
  EXPECT_NE(r.out.bytes.find("SigIgn:\t0000000000000000"), std::string::npos) << r.out.bytes;
  EXPECT_NE(r.out.bytes.find("SigBlk:\t0000000000000000"), std::string::npos) << r.out.bytes;
  EXPECT_NE(r.out.bytes.find("0\n1\n2\n3\n"), std::string::npos) << r.out.bytes;
  EXPECT_EQ(r.out.bytes.find("0\n1\n2\n3\n4"), std::string::npos) << r.out.bytes;
}

TEST(LimitedSpawn, IgnoredSignalsBlockedSignalsAndLeakedDescriptorsStayBehind) {
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
  sigset_t usr1;
  sigset_t before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 78);
  auto r = run(limited_sh("grep -E 'SigIgn|SigBlk' /proc/self/status; ls /proc/$$/fd"), 10s);
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_EQ(r.end, BoundedWait::End::Exited);
  EXPECT_NE(r.out.bytes.find("SigIgn:\t0000000000000000"), std::string::npos) << r.out.bytes;
  EXPECT_NE(r.out.bytes.find("SigBlk:\t0000000000000000"), std::string::npos) << r.out.bytes;
  EXPECT_TRUE(r.out.bytes.ends_with("0\n1\n2\n")) << r.out.bytes;
  // And the parent's own mask is as it was.
  sigset_t now;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
  EXPECT_EQ(sigismember(&now, SIGUSR1), sigismember(&before, SIGUSR1));
}

TEST(LimitedSpawn, LeadsItsGroupAndAFailedStartIsReportedAtSpawn) {
  auto child = spawn(limited_sh("sleep 5"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());

  ChildCommand missing("/nonexistent/dravik-program");
  missing.limits(some_limits());
  auto failed = spawn(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_error, ENOENT);
  ChildCommand not_executable("/");  // a folder: refused by execve itself
  not_executable.limits(some_limits());
  auto refused = spawn(not_executable);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_error, EACCES);
}

// Minor page faults of the calling thread so far.
long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

TEST(LimitedSpawn, TheParentsMemoryIsNeitherCopiedNorMadeCopyOnWrite) {
  // A start by fork would write-protect every page of the parent, so that each later write to it faults;
  // a start that shares memory until the exec leaves the pages as they were.
  constexpr std::size_t kPages = 8192;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = kPages * page;
  void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  (void)::madvise(area, bytes, MADV_NOHUGEPAGE);  // one fault per page, never one per huge page
  auto* p = static_cast<volatile char*>(area);
  for (std::size_t i = 0; i < bytes; i += page) p[i] = 1;

  auto child = spawn(limited_sh("exit 0"));
  ASSERT_TRUE(child.has_value());
  const long before = minor_faults();
  for (std::size_t i = 0; i < bytes; i += page) p[i] = 2;
  const long faults = minor_faults() - before;
  ::munmap(area, bytes);
  EXPECT_LT(faults, static_cast<long>(kPages / 16)) << faults << " faults writing " << kPages << " pages";
  BoundedWaitOptions o;
  o.limit = 10s;
  EXPECT_EQ(wait_bounded(*child, o).end, BoundedWait::End::Exited);
}

}  // namespace limited
