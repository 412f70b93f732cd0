// xdg-open first, gio as the fallback opener.
#include "platform/open_default.h"

#include "platform/spawn_detached.h"

namespace dravik_platform {

std::expected<void, std::string> open_with_default_handler(std::string_view target) {
  std::string t(target);
  auto first = spawn_detached({"xdg-open", t});
  if (first) return {};
  auto second = spawn_detached({"gio", "open", t});
  if (second) return {};
  return std::unexpected(first.error());
}

}  // namespace dravik_platform
