#include "trust_store/root_name.h"

namespace dravik_zozo_derez::trust_store {

std::expected<void, std::string> is_safe_root_file_name(std::string_view name) {
  const bool bad = name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
                   name.find("..") != std::string_view::npos;
  if (bad) return std::unexpected(std::string(kInvalidFileNameText));
  return {};
}

}  // namespace dravik_zozo_derez::trust_store
