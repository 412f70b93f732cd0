#include "trust_store/root_name.h"

namespace dravik_zozo_derez::trust_store {

std::expected<void, std::string> is_safe_root_file_name(std::string_view name) {
  // Only what leaves the folder or names no file is refused: a ".." inside a name ("v1..2-….crt", as a root's
  // common name can give) stays in the folder, and refusing it would leave such a root impossible to remove.
  const bool bad = name.empty() || name == "." || name == ".." ||
                   name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (bad) return std::unexpected(std::string(kInvalidFileNameText));
  return {};
}

}  // namespace dravik_zozo_derez::trust_store
