// xdg-open first, gio as the fallback opener.
#include "platform/open_default.h"

#include "platform/spawn_detached.h"

namespace dravik_platform {

// Long enough for an opener that finds nothing to say so ("xdg-open: no method available" comes at once);
// an opener still running then has started what opens the item.
constexpr std::chrono::seconds kOpenerSettle{2};

std::expected<void, std::string> open_with_default_handler(std::string_view target) {
  std::string t(target);
  auto first = spawn_detached_settled({"xdg-open", t}, kOpenerSettle);
  if (first) return {};
  auto second = spawn_detached_settled({"gio", "open", t}, kOpenerSettle);
  if (second) return {};
  return std::unexpected(first.error());
}

}  // namespace dravik_platform
