// The path rules of the module gate as pure functions of their inputs: absoluteness, equality, trust.
#include "pkcs11/module_path.h"

#include <string>

namespace dravik_qes_core::pkcs11 {
namespace {

// Answers three questions about a module path from its text: is it absolute, does it equal another
// path, and is it trusted. Equality parses both sides into a ParsedPath (prefix, rooted flag,
// components) and compares those field by field; trust asks path_classify first and then tries
// equality against the known entries. Absoluteness looks at the leading characters and needs no
// parsing. The platform is passed down to the helpers because a backslash separates only on
// Windows and is an ordinary character elsewhere.
bool is_sep(char c, paths::Platform platform) {
  return c == '/' || (platform == paths::Platform::Windows && c == '\\');
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The verbatim kinds are separate values, which is what keeps "\\?\C:\a" unequal to "C:\a"
// although both have drive C and component "a".
enum class PrefixKind { None, Disk, Unc, Verbatim, VerbatimDisk, VerbatimUnc };

struct ParsedPath {
  PrefixKind prefix = PrefixKind::None;
  // For Verbatim this holds the one component after the marker; without a prefix it stays empty.
  std::vector<std::string> prefix_parts;  // drive letter (upper case), or server and share
  bool rooted = false;
  std::vector<std::string> components;
  bool operator==(const ParsedPath&) const = default;
};

// Splits text into components, dropping empty and "." components.
void split_components(std::string_view text, paths::Platform platform, std::vector<std::string>& out) {
  std::size_t i = 0;
  // The bound includes text.size() so that empty text is handled like a trailing separator: one
  // empty part, which is dropped. "a//b/." gives "a" and "b"; ".." is kept as a component.
  while (i <= text.size()) {
    std::size_t j = i;
    while (j < text.size() && !is_sep(text[j], platform)) ++j;
    std::string_view part = text.substr(i, j - i);
    if (!part.empty() && part != ".") out.emplace_back(part);
    i = j + 1;
  }
}

// Takes the next component (up to a separator) off the front of text.
std::string take_component(std::string_view& text, paths::Platform platform) {
  std::size_t j = 0;
  while (j < text.size() && !is_sep(text[j], platform)) ++j;
  std::string part(text.substr(0, j));
  // The separator stays at the front of text, so the caller can skip it or read it as the root.
  text.remove_prefix(j);
  return part;
}

void skip_one_sep(std::string_view& text, paths::Platform platform) {
  if (!text.empty() && is_sep(text[0], platform)) text.remove_prefix(1);
}

ParsedPath parse_windows(std::string_view text) {
  const auto W = paths::Platform::Windows;
  ParsedPath p;
  // Tested before the network form, which would otherwise match too, since this marker also begins
  // with two separators.
  if (text.starts_with("\\\\?\\")) {
    text.remove_prefix(4);
    if (text.size() >= 4 && (text.substr(0, 3) == "UNC" || text.substr(0, 3) == "unc") && is_sep(text[3], W)) {
      text.remove_prefix(4);
      p.prefix = PrefixKind::VerbatimUnc;
      p.prefix_parts.push_back(take_component(text, W));
      skip_one_sep(text, W);
      p.prefix_parts.push_back(take_component(text, W));
    } else if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
      p.prefix = PrefixKind::VerbatimDisk;
      p.prefix_parts.emplace_back(1, ascii_upper(text[0]));
      text.remove_prefix(2);
    } else {
      p.prefix = PrefixKind::Verbatim;
      p.prefix_parts.push_back(take_component(text, W));
    }
  } else if (text.size() >= 2 && is_sep(text[0], W) && is_sep(text[1], W)) {
    text.remove_prefix(2);
    p.prefix = PrefixKind::Unc;
    p.prefix_parts.push_back(take_component(text, W));
    // Without this skip the share would be read as empty. "\\srv\share\x" gives the parts "srv"
    // and "share", then a rooted path with component "x".
    skip_one_sep(text, W);
    p.prefix_parts.push_back(take_component(text, W));
  } else if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    p.prefix = PrefixKind::Disk;
    p.prefix_parts.emplace_back(1, ascii_upper(text[0]));
    text.remove_prefix(2);
  }
  // Looks at what is left after the prefix: "C:\x" is rooted, "C:x" is not, and so the two are
  // unequal.
  p.rooted = !text.empty() && is_sep(text[0], W);
  split_components(text, W, p.components);
  return p;
}

ParsedPath parse_posix(std::string_view text, paths::Platform platform) {
  ParsedPath p;
  p.rooted = !text.empty() && text[0] == '/';
  split_components(text, platform, p.components);
  return p;
}

ParsedPath parse(std::string_view text, paths::Platform platform) {
  return platform == paths::Platform::Windows ? parse_windows(text) : parse_posix(text, platform);
}

}  // namespace

bool module_path_absolute(std::string_view path, paths::Platform platform) {
  if (platform != paths::Platform::Windows) return path.starts_with("/");
  const auto W = paths::Platform::Windows;
  if (path.starts_with("\\\\?\\")) return true;
  if (path.size() >= 2 && is_sep(path[0], W) && is_sep(path[1], W)) return true;
  // The separator is required, so "C:" and "C:x" are not absolute.
  return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_sep(path[2], W);
}

// Component text is compared with case: "c:\a" equals "C:/a" but not "C:\A".
bool module_path_equal(std::string_view a, std::string_view b, paths::Platform platform) {
  return parse(a, platform) == parse(b, platform);
}

bool module_path_trusted(std::string_view path, const std::vector<KnownModule>& known,
                         paths::Platform platform) {
  if (paths::path_classify(path, platform) == paths::PathClass::SystemFolder) return true;
  for (const auto& entry : known) {
    if (module_path_equal(path, entry.path, platform)) return true;
  }
  return false;
}

}  // namespace dravik_qes_core::pkcs11
