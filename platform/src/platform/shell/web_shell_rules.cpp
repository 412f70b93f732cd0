// The shell's address rules: which navigations and downloads stay within the program's own origin.
#include <cctype>

#include "platform/shell/web_shell.h"

namespace dravik_platform {
namespace {

std::string origin_prefix(std::string_view scheme, std::string_view host) {
  return std::string(scheme) + "://" + std::string(host) + "/";
}

}  // namespace

bool navigation_allowed(std::string_view uri, std::string_view scheme, std::string_view host) {
  const std::string prefix = origin_prefix(scheme, host);
  if (uri.size() < prefix.size()) return false;
  // Scheme and host compare without regard to case, as addresses do.
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool download_allowed(std::string_view uri, std::string_view scheme, std::string_view host) {
  constexpr std::string_view kBlob = "blob:";
  // The length test must come first, as the loop indexes the address without further checks.
  if (uri.size() < kBlob.size()) return false;
  for (std::size_t i = 0; i < kBlob.size(); ++i) {
    // kBlob is lower case already, so the address alone is folded.
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kBlob[i]) return false;
  }
  return navigation_allowed(uri.substr(kBlob.size()), scheme, host);
}

std::string offered_file_name(std::string_view suggested, std::string_view fallback) {
  // Both separators cut: "a\b/report.pdf" gives "report.pdf", while "docs/" leaves nothing and
  // takes the fallback.
  const auto cut = suggested.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  // A NUL inside the name would cut it short once passed on as a C string.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return std::string(fallback);
  return std::string(name);
}

}  // namespace dravik_platform
