// Running a real program for a test: argv, a chosen environment, captured
// output, and a deadline after which the whole process group is killed.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dravik_zozo_derez::testsupport {

struct ProcessResult {
  std::optional<int> exit_code;  // none when killed by a signal
  std::optional<int> signal;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// The current environment with `set` applied and `unset` removed.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& set,
                                          const std::vector<std::string>& unset = {});

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Runs a tool that a fixture cannot do without, in the current environment with a minute's deadline; its
// standard output, or an exception naming `who`, the command line and its error output when it fails.
std::string run_checked(const std::vector<std::string>& argv, const std::string& who);

// The built desktop program and the test tools beside it.
std::string desktop_binary();
std::string fatal_probe_binary();

}  // namespace dravik_zozo_derez::testsupport
