// Whole-file reads and writes for the benchmarks' fixtures and baselines.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace dravik_bench {

// One sized read: some benchmarks time it as their baseline.
inline std::string read_whole_file(const std::filesystem::path& path) {
  std::string out(std::filesystem::file_size(path), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// Creates the parent folders first.
inline void write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dravik_bench
