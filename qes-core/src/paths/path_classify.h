// Where a module file lies, judged from the path text alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace dravik_qes_core::paths {

// The byte values are part of the module-gate and system-check contracts.
enum class PathClass : std::uint8_t {
  Relative = 0,
  Local = 1,
  DownloadsOrTemp = 2,
  Network = 3,
  SystemFolder = 255,
};

enum class Platform : std::uint8_t { Windows = 0, MacOS = 1, Linux = 2 };

// The platform this build runs on.
Platform current_platform();

PathClass path_classify(std::string_view path, Platform platform);
inline PathClass path_classify(const std::string& path, Platform platform) {
  return path_classify(std::string_view(path), platform);
}
inline PathClass path_classify(const char* path, Platform platform) {
  return path_classify(std::string_view(path), platform);
}
PathClass path_classify(const std::filesystem::path& path, Platform platform);
PathClass path_classify(const std::filesystem::path& path);  // current platform

}  // namespace dravik_qes_core::paths
