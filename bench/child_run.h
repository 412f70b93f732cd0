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
  double cpu_ms = 0;  // the child's processor time, user and system (its own children included)
  long peak_kib = 0;  // the child's own peak resident memory (ru_maxrss)
  int exit_code = -1; // -1 when it did not exit normally
};

// Runs argv (searched in PATH); with `quiet` its stdout and stderr go to /dev/null.
ChildRun run_command(const std::vector<std::string>& argv, bool quiet = true);

// Runs `body` in a forked child; its return value is the child's exit code.
ChildRun run_body(const std::function<int()>& body);

// A "Key:" line of /proc/self/status in KiB (VmHWM, RssAnon, …), or -1.
long self_status_kib(const char* key);

// The processor time of this process so far, user and system, every thread of it.
double self_cpu_ms();
// The processor time of this process's waited-for children so far, user and system.
double children_cpu_ms();

// The three load averages of /proc/loadavg, as written there.
std::string load_average();

// The middle value (the upper one of the two middle values of an even count); 0 for none.
double median(std::vector<double> values);

}  // namespace dravik_bench
