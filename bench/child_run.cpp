/*
 * Runs a command or a function in a forked child and reports its wall time, processor time, peak
 * memory and exit code. Both runners take the start time just before the fork and hand the pid to
 * one reaper, which waits for that child and fills in the result. The remaining functions read
 * this process's own counters and pick a median.
 */
#include "child_run.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravik_bench {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

namespace {

// A failed fork or wait returns the defaults, so exit_code stays -1.
ChildRun reap(pid_t pid, Clock::time_point t0) {
  ChildRun r;
  if (pid < 0) return r;
  int status = 0;
  rusage ru{};
  // wait4 also returns the usage of this one child; RUSAGE_CHILDREN would mix in earlier ones.
  while (::wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) return r;
  }
  r.ms = ms_since(t0);
  r.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  r.peak_kib = ru.ru_maxrss;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

ChildRun run_command(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return reap(pid, t0);
}

ChildRun run_body(const std::function<int()>& body) {
  // The child copies unflushed buffers and flushes them after the body, so pending output would be
  // printed twice.
  std::fflush(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  return reap(pid, t0);
}

long self_status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  std::string line;
  while (std::getline(f, line)) {
    // stol skips the blanks after the colon and stops before the unit.
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

namespace {

double cpu_of(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

}  // namespace

double self_cpu_ms() { return cpu_of(RUSAGE_SELF); }
double children_cpu_ms() { return cpu_of(RUSAGE_CHILDREN); }

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Of four sorted values this takes index 2, the third.
  return values[values.size() / 2];
}

}  // namespace dravik_bench
