// What the benchmarks share: wall time, and peer commands or measured bodies run in child processes
// so that each one's peak memory is its own.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dravik_bench {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t);

struct ChildRun {
  double ms = 0;
  long peak_kib = 0;  // the child's own peak resident memory (ru_maxrss)
  int exit_code = -1; // -1 when it did not exit normally
};

// Runs argv (searched in PATH); with `quiet` its stdout and stderr go to /dev/null.
ChildRun run_command(const std::vector<std::string>& argv, bool quiet = true);

// Runs `body` in a forked child; its return value is the child's exit code.
ChildRun run_body(const std::function<int()>& body);

// A "Key:" line of /proc/self/status in KiB (VmHWM, RssAnon, …), or -1.
long self_status_kib(const char* key);

}  // namespace dravik_bench
