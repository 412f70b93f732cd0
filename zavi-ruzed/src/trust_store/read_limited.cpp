/*
 * Reads through read_user_file with a byte cap and without following links; each failure becomes
 * the same empty result, so callers cannot tell the causes apart.
 */
#include "trust_store/read_limited.h"

#include "app_dirs/user_file.h"

namespace dravik_zozo_derez::trust_store {

std::optional<std::vector<std::uint8_t>> read_file_limited(const std::filesystem::path& path, std::size_t limit) {
  auto read = dravik_qes_core::app_dirs::read_user_file(path, {.max_bytes = limit, .no_follow = true});
  if (!read) return std::nullopt;
  return std::vector<std::uint8_t>(read->begin(), read->end());
}

}  // namespace dravik_zozo_derez::trust_store
