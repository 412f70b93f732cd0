// Runs a Python script over text given on its standard input (through a temporary file).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_process.h"

namespace verify_child_test {

// Hands a script its input by redirecting a temporary file; an exit code of -1 means that file
// could not be made or the run gave no code.
struct PythonRun {
  int exit_code = -1;
  std::string out;
};

inline PythonRun run_python(const std::string& script, const std::string& input) {
  std::string path = (std::filesystem::temp_directory_path() / "wire-py-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  { std::ofstream(path, std::ios::binary) << input; }
  // Script and path travel as $0 and $1, so the shell never parses their quotes.
  auto result = dravik_zozo_derez::testsupport::run_process(
      {"/bin/sh", "-c", "exec python3 -c \"$0\" < \"$1\"", script, path},
      dravik_zozo_derez::testsupport::environment_with({}), std::chrono::minutes(10));
  std::filesystem::remove(path);
  // Standard error is appended, so even a successful run's warnings land in `out`.
  return {result.exit_code.value_or(-1), result.out + result.err};
}

}  // namespace verify_child_test
