// Helpers for the logging tests: a private temporary folder and small file utilities.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravik_qes_core::logging::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravik-logging-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. The returned
    // pointer refers to that buffer, and path_ takes its own copy before pattern goes away.
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that can't be opened gives an empty string, the same as an empty file, so a test that
// must tell them apart has to check existence separately.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file of the given length without writing its bytes (sparse).
inline void make_sized_file(const std::filesystem::path& p, std::uintmax_t size) {
  { std::ofstream out(p, std::ios::binary | std::ios::trunc); }
  // resize_file needs an existing file, hence the empty one created first.
  std::filesystem::resize_file(p, size);
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration order is unspecified; sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// A final newline adds no empty entry, but blank lines inside are kept: "a\n\nb\n" gives a, an
// empty string and b. A last line without a newline is still returned.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

}  // namespace dravik_qes_core::logging::testing
