// Test helpers: a temporary folder removed at the end, an environment variable
// set for one scope, and running a command to capture its output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravik_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes bytes to a file, creating or truncating it.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

struct CommandResult {
  int exit_code = -1;
  std::string out;
};
// Runs an argv-style command (no shell), feeding `input` on stdin; captures stdout.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace dravik_test
