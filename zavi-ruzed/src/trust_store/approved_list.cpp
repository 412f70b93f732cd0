#include "trust_store/approved_list.h"

#include <algorithm>

#include "trust_store/read_limited.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::trust_store {
namespace {

namespace util = dravik_qes_core::util;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> digest_of(std::u32string_view s) {
  if (s.size() != 64) return std::nullopt;
  std::string out;
  out.reserve(64);
  for (char32_t c : s) {
    if (c >= '0' && c <= '9') out.push_back(static_cast<char>(c));
    else if (c >= 'a' && c <= 'f') out.push_back(static_cast<char>(c));
    else if (c >= 'A' && c <= 'F') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else return std::nullopt;
  }
  return out;
}

void read_line(std::u32string_view line, ApprovedList& list) {
  if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
  line = trim(line);
  const auto blank = line.find(U' ');
  auto digest = digest_of(line.substr(0, blank));
  if (!digest) return;
  std::optional<std::string> name;
  if (blank != std::u32string_view::npos) {
    const auto rest = trim(line.substr(blank + 1));
    if (!rest.empty()) name = util::utf8_encode(rest);
  }
  list.insert_or_assign(std::move(*digest), std::move(name));
}

}  // namespace

std::filesystem::path approved_list_path(const std::filesystem::path& folder) {
  std::filesystem::path base = folder;
  // "trusted-roots/" names the same folder as "trusted-roots".
  if (!base.has_filename() && base.has_parent_path()) base = base.parent_path();
  std::filesystem::path out = base;
  out.replace_filename(base.filename().native() + ".approved");
  return out;
}

ApprovedList parse_approved_list(std::string_view bytes) {
  const std::u32string text = util::utf8_decode_lossy(bytes);
  ApprovedList list;
  std::u32string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find(U'\n');
    read_line(rest.substr(0, end), list);
    if (end == std::u32string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return list;
}

ApprovedList read_approved_list(const std::filesystem::path& folder) {
  auto bytes = read_file_limited(approved_list_path(folder), kApprovedListLimit);
  if (!bytes) return {};
  return parse_approved_list(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace dravik_zozo_derez::trust_store
