#include "services/context.h"

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "services/assets.h"
#include "services/test_endpoints.h"

namespace dravik_zozo_derez::app {
namespace {

// A blue rounded square with a white letter D: the program's window icon.
std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      auto* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
      // Rounded corners of radius 6.
      int cx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
      int cy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
      bool inside = cx * cx + cy * cy <= 36;
      if (!inside) continue;
      p[0] = 0x1d;
      p[1] = 0x4e;
      p[2] = 0xd8;
      p[3] = 0xff;
      // The letter: a vertical bar and a half ring.
      bool bar = x >= 9 && x <= 12 && y >= 7 && y <= 24;
      int dx = x - 13, dy = y - 16;
      int r2 = dx * dx + dy * dy;
      bool ring = x >= 13 && r2 <= 81 && r2 >= 36;
      bool caps = x >= 9 && x <= 13 && ((y >= 7 && y <= 9) || (y >= 22 && y <= 24));
      if (bar || ring || caps) p[0] = p[1] = p[2] = 0xff;
    }
  }
  return px;
}

}  // namespace

std::span<const std::uint8_t> window_icon_rgba() {
  static const auto icon = make_icon();
  return icon;
}

AppContext build_context() {
  AppContext ctx;
  ctx.updater.endpoint = std::string(update_origin_setting()) + std::string(kUpdateEndpointPath);
  ctx.updater.pubkey = std::string(update_pubkey_setting());
  ctx.server_origin = std::string(server_origin_setting());
#ifdef DRAVIK_TEST_ENDPOINTS
  auto test_endpoint = test_endpoint_from(std::getenv("DRAVIK_TEST_SERVER_ORIGIN"), std::getenv("DRAVIK_TEST_CA_FILE"));
  if (!test_endpoint) throw std::runtime_error(test_endpoint.error());
  if (*test_endpoint) {
    ctx.server_origin = (*test_endpoint)->origin;
    ctx.server_ca_file = (*test_endpoint)->ca_file;
  }
#endif
  ctx.icon_rgba = window_icon_rgba();
  ctx.pages = &embedded_pages();
  // The pages of the start windows must be in the table: without them no window could show anything.
  for (const auto& w : ctx.windows) {
    if (!ctx.pages->lookup(w.page)) {
      throw std::runtime_error("context: embedded page " + std::string(w.page) + " is missing or damaged");
    }
  }
  return ctx;
}

}  // namespace dravik_zozo_derez::app
