// Test helper: ZIP archives made by `zip -X -0` from members given as (name, bytes), in that order; a name
// ending in "/" is a directory member.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace dravik_test {

inline std::vector<std::uint8_t> zip_of(const std::filesystem::path& dir,
                                        const std::vector<std::pair<std::string, std::string>>& members) {
  namespace fs = std::filesystem;
  const fs::path root = dir / "zip-root";
  fs::remove_all(root);
  std::vector<std::string> argv = {"zip", "-X", "-0", "-q", (dir / "out.zip").string()};
  for (const auto& [name, bytes] : members) {
    if (name.ends_with("/")) {
      fs::create_directories(root / name);  // a directory member
    } else {
      fs::create_directories((root / name).parent_path());
      write_file(root / name, bytes);
    }
    argv.push_back(name);
  }
  fs::remove(dir / "out.zip");
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  const auto rc = run_command(argv).exit_code;
  fs::current_path(cwd);
  return rc == 0 ? read_bytes(dir / "out.zip") : std::vector<std::uint8_t>{};
}

}  // namespace dravik_test
