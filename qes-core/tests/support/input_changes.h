// The ways another program can change a signing input under the engine's feet while keeping its name: the
// rows the mapped signing tests share. Each leaves the file at its path.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace dravik_test {

struct InputChange {
  const char* what;
  std::function<void(const std::filesystem::path&)> apply;
};

// One byte rewritten at offset 20; `mtime` is what the modification time is set to afterwards.
inline void rewrite_byte(const std::filesystem::path& p, const struct timespec& mtime) {
  int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "Z", 1, 20), 1);
  struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

inline std::vector<InputChange> input_changes_in_place() {
  namespace fs = std::filesystem;
  return {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"extended", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 10); }},
      // A modification time set well apart, so that a coarse clock cannot hide the write.
      {"rewritten in place", [](const fs::path& p) { rewrite_byte(p, {1000, 1}); }},
      // The old modification time set again: only the change time, which no caller can set, still tells.
      {"rewritten, its modification time put back",
       [](const fs::path& p) {
         struct stat before {};
         ASSERT_EQ(::stat(p.c_str(), &before), 0);
         rewrite_byte(p, before.st_mtim);
       }},
  };
}

}  // namespace dravik_test
