#include "services/not_a_file.h"

#include <sys/stat.h>

#include "util/utf8.h"

namespace dravik_zozo_derez::services {

namespace {

std::optional<std::string_view> not_a_file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "bir klasör";
  if (S_ISFIFO(mode)) return "bir dosya değil, adlandırılmış bir boru (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "bir dosya değil, bir aygıt";
  if (S_ISSOCK(mode)) return "bir dosya değil, bir soket";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> not_a_file_text(const std::filesystem::path& path, mode_t mode, std::string_view tail) {
  const auto kind = not_a_file_kind(mode);
  if (!kind) return std::nullopt;
  // The name as the user saw it in the chooser or the file manager, whatever bytes it holds; a folder given
  // with a closing "/" is named by its last component.
  const std::filesystem::path named = path.has_filename() ? path : path.parent_path();
  std::string text = "\"" + dravik_qes_core::util::utf8_lossy(named.filename().native()) + "\" ";
  text.append(*kind).append("; ").append(tail);
  return text;
}

std::optional<std::string> not_a_file_text(const std::filesystem::path& path, std::string_view tail) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return not_a_file_text(path, st.st_mode, tail);
}

}  // namespace dravik_zozo_derez::services
