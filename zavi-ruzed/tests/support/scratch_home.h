// A temporary HOME for one test: the data folder lands inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dravik_zozo_derez::testsupport {

class ScratchHome {
 public:
  ScratchHome();  // creates the folder and points HOME at it
  ~ScratchHome();  // restores HOME and removes the folder
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_dir() const { return path_ / ".dravik-qes"; }
  std::filesystem::path log_dir() const { return data_dir() / "logs"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_;
};

// Whole file as bytes; empty when unreadable.
std::string read_text(const std::filesystem::path& path);

// Writes bytes, creating parent folders.
void write_text(const std::filesystem::path& path, const std::string& bytes);

}  // namespace dravik_zozo_derez::testsupport
