/*
 * Points the process-wide HOME at a fresh temp folder for the object's lifetime, and reads and
 * writes whole files as bytes. Nested instances must end in reverse order to restore HOME
 * correctly.
 */
#include "support/scratch_home.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dravik_zozo_derez::testsupport {

ScratchHome::ScratchHome() {
  std::string templ = (std::filesystem::temp_directory_path() / "dravik-home-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ then holds the real name.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  if (const char* h = ::getenv("HOME")) old_home_ = h;
  ::setenv("HOME", path_.c_str(), 1);
}

ScratchHome::~ScratchHome() {
  if (old_home_) {
    ::setenv("HOME", old_home_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ec;
  // Removal needs owner rights on the folder, which a test may have taken away; the error_code
  // forms keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace dravik_zozo_derez::testsupport
