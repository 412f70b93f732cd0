#include "commands/verify/signed_files.h"

#include <algorithm>

#include "util/utf8.h"

namespace dravik_zozo_derez::commands::verify {

namespace fs = std::filesystem;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_signed_file_name(std::string_view name) {
  if (!dravik_qes_core::util::utf8_valid(name)) return false;
  const std::string folded = ascii_lower(name);
  return std::ranges::any_of(kSignedFileSuffixes, [&](std::string_view s) { return folded.ends_with(s); });
}

std::expected<std::vector<fs::path>, std::error_code> list_signed_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::path> found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    std::error_code type_ec;
    // The test follows links; a link to nowhere or a failing test is simply not a regular file.
    if (!fs::is_regular_file(path, type_ec) || type_ec) continue;
    if (!is_signed_file_name(path.filename().native())) continue;
    found.push_back(path);
  }
  // All candidates share the folder, so their byte order is that of their names (B.pdf before a.pdf).
  std::ranges::sort(found, [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return found;
}

std::optional<std::string> detached_original_name(std::string_view signature_name) {
  const std::string folded = ascii_lower(signature_name);
  for (std::string_view suffix : {std::string_view(".p7s"), std::string_view(".p7m"), std::string_view(".p7")}) {
    if (folded.ends_with(suffix)) {
      if (signature_name.size() == suffix.size()) return std::nullopt;
      return std::string(signature_name.substr(0, signature_name.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

std::optional<std::string> p7s_partner_name(std::string_view name) {
  if (!ascii_lower(name).ends_with(".p7s") || name.size() == 4) return std::nullopt;
  return std::string(name.substr(0, name.size() - 4));
}

std::string path_name_text(const fs::path& path) {
  std::string text = path.native();
  // A trailing separator does not hide the last component ("/belgeler/" names "belgeler").
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed(text);
  const std::string name = trimmed.filename().native();
  if (name.empty() || name == "." || name == "..") return dravik_qes_core::util::utf8_lossy(path.native());
  return dravik_qes_core::util::utf8_lossy(name);
}

}  // namespace dravik_zozo_derez::commands::verify
