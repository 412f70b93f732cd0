#include "engine/card_words.h"

#include <cstdint>
#include <vector>

namespace dravik_sistem_kontrol::engine {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Components split at "/" and "\" (a label also has to make sense of a Windows path), empty ones dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The last component that is an ordinary name ("." and ".." have no extension).
std::string_view last_name(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return {};
  return parts.back();
}

}  // namespace

std::string module_label(std::string_view path, real::ModuleVendor vendor) {
  std::string out(vendor_name(vendor));
  const std::string_view name = last_name(path);
  if (name.empty() || name == "." || name == "..") return out;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return out;  // no dot, or only a leading one
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() > 8) return out;
  for (char c : ext) {
    if (!ascii_alnum(c)) return out;  // also refuses every non-ASCII byte
  }
  out += " (.";
  out += ascii_lower(ext);
  out += ")";
  return out;
}

bool is_safenet_module(std::string_view path) {
  const auto parts = components(path);
  for (std::string_view part : parts) {
    if (ascii_lower(part) == "etoken.framework") return true;
  }
  if (parts.empty()) return false;
  const std::string last = ascii_lower(parts.back());
  return last == "libetoken.dylib" || last == "libetpkcs11.dylib" || last == "libidprimepkcs11.dylib";
}

}  // namespace dravik_sistem_kontrol::engine
