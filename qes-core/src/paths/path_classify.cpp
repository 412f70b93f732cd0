// Where a module file lies, judged from the path text alone.
#include "paths/path_classify.h"

#include <array>
#include <cstddef>
#include <string>

#include "util/utf8.h"

namespace dravik_qes_core::paths {
namespace {

// Sorts a path string into one of the PathClass values by prefix and component tests. The public
// overloads end in the string_view form, which converts the text and hands it to the Windows or
// the POSIX classifier. Each classifier returns at the first rule that matches, in the order
// network, relative, downloads or temp, system folder, with Local as what remains. Case folding
// touches ASCII letters alone, so the bytes of multi-byte UTF-8 characters pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Folds only the first argument, so the second must already be lower case or it can never match.
bool equals_ascii_ci(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower_b[i]) return false;
  }
  return true;
}

// Compares whole components, the last one included: "c:\temp\a.dll" matches "temp", while
// "c:\temperature\a.dll" does not. The names must be lower case.
template <std::size_t N>
bool any_component_named(std::string_view text, std::string_view separators,
                         const std::array<std::string_view, N>& names) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view component = text.substr(start, end - start);
    for (const std::string_view name : names) {
      if (equals_ascii_ci(component, name)) return true;
    }
    // Stepping past the separator ends the loop: without a further separator, end is text.size()
    // and start becomes one more than that.
    start = end + 1;
  }
  return false;
}

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  for (const std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

PathClass classify_windows(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kDownloadsOrTemp = {"downloads", "temp"};
  // Only drive C counts, with the English folder names; "(x86)" is listed
  // apart because "c:\program files\" is not a prefix of it.
  static constexpr std::array<std::string_view, 4> kSystemFolders = {
      "c:\\windows\\system32\\", "c:\\windows\\syswow64\\", "c:\\program files\\",
      "c:\\program files (x86)\\"};

  // Must come before the general "\\?\" case, which would strip the prefix and leave
  // "UNC\server\...", text that fails the drive test and reads as Relative.
  if (text.starts_with("\\\\?\\UNC\\")) return PathClass::Network;
  if (text.starts_with("\\\\?\\")) {
    // What follows the prefix is judged like an ordinary path, so "\\?\C:\x.dll" goes on as
    // "C:\x.dll".
    text.remove_prefix(4);
    if (util::utf8_length(text) < 2) return PathClass::Relative;
  }
  if (text.starts_with("\\\\") || text.starts_with("//")) return PathClass::Network;
  // The size test comes first because the others read three bytes. "C:x.dll" has no separator
  // after the colon and counts as Relative.
  if (text.size() < 3 || !is_ascii_letter(text[0]) || text[1] != ':' ||
      (text[2] != '\\' && text[2] != '/')) {
    return PathClass::Relative;
  }
  // Tested before the system folders, so "C:\Windows\System32\temp\a.dll" is DownloadsOrTemp.
  if (any_component_named(text, "\\/", kDownloadsOrTemp)) return PathClass::DownloadsOrTemp;
  // Folding case and slashes lets "C:/Program Files/a.dll" match the lower-case backslash
  // prefixes.
  std::string folded = ascii_lowered(text);
  for (char& c : folded) {
    if (c == '/') c = '\\';
  }
  if (starts_with_any(folded, kSystemFolders)) return PathClass::SystemFolder;
  return PathClass::Local;
}

// macOS and Linux share the shape of the rules: only "/" separates
// components and "\" is an ordinary byte.
PathClass classify_posix(std::string_view text, Platform platform) {
  static constexpr std::array<std::string_view, 3> kDownloadsOrTemp = {"downloads", "temp", "tmp"};
  // Lower case to match the folded path: "/Library/a.dylib" is compared as "/library/a.dylib".
  static constexpr std::array<std::string_view, 3> kMacSystemFolders = {"/usr/local/lib/", "/usr/lib/",
                                                                        "/library/"};
  static constexpr std::array<std::string_view, 3> kLinuxSystemFolders = {"/usr/lib/", "/usr/local/lib/",
                                                                          "/opt/"};

  if (text.starts_with("//") || text.starts_with("\\\\")) return PathClass::Network;
  if (!text.starts_with("/")) return PathClass::Relative;
  // This test ignores case on Linux too, so "/home/u/Downloads/a.so" matches there.
  if (any_component_named(text, "/", kDownloadsOrTemp)) return PathClass::DownloadsOrTemp;
  // Linux folder names are case-sensitive, so they are compared byte for byte;
  // the usual macOS volume ignores case, so there the path is lower-cased.
  const bool system = platform == Platform::MacOS ? starts_with_any(ascii_lowered(text), kMacSystemFolders)
                                                  : starts_with_any(text, kLinuxSystemFolders);
  return system ? PathClass::SystemFolder : PathClass::Local;
}

}  // namespace

Platform current_platform() {
#if defined(_WIN32)
  return Platform::Windows;
#elif defined(__APPLE__)
  return Platform::MacOS;
#else
  return Platform::Linux;
#endif
}

PathClass path_classify(std::string_view path, Platform platform) {
  // The classifiers take views into this string, so it has to outlive the calls below.
  const std::string text = util::utf8_lossy(path);
  switch (platform) {
    case Platform::Windows: return classify_windows(text);
    case Platform::MacOS:
    case Platform::Linux: return classify_posix(text, platform);
  }
  // An unknown platform byte names no absolute path at all.
  return PathClass::Relative;
}

PathClass path_classify(const std::filesystem::path& path, Platform platform) {
  return path_classify(std::string_view(path.native()), platform);
}

PathClass path_classify(const std::filesystem::path& path) { return path_classify(path, current_platform()); }

}  // namespace dravik_qes_core::paths
