// The application context: identity, the window definitions, the page security
// settings, the updater settings, the window icon and the embedded pages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::app {

class PageTable;

struct WindowDef {
  std::string_view label;
  std::string_view page;   // path in the embedded pages
  std::string_view title;
  int width = 0;
  int height = 0;
  std::optional<std::array<int, 2>> min_size;
  bool centered = true;
  bool visible = true;
  bool maximized = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
};

struct UpdaterSettings {
  // HTTPS address with the placeholders {{target}}, {{arch}} and {{current_version}}.
  std::string endpoint;
  // Base64 of a minisign public-key file (comment line and key line).
  std::string pubkey;
  // Trust anchors for the update server in place of the system's; only a test host sets it, for a loopback
  // server with its own certificate.
  std::optional<std::string> ca_file;
};

inline constexpr std::string_view kProductName = "Dravik Vozavavu";
inline constexpr std::string_view kIdentifier = "org.dravik.zavi-ruzed";
inline constexpr std::string_view kVersion = "0.3.13";
inline constexpr std::string_view kPackageName = "dravik-zavi-ruzed";
inline constexpr std::string_view kDescription =
    "Dravik Zozo Aracı — full-window desktop QES signing app (Spec 1 shell).";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; connect-src 'self'";

inline constexpr std::string_view kUpdateEndpointPath =
    "/indir/updates/dravik-masaustu-eimza-uygulamasi/{{target}}/{{arch}}/{{current_version}}";

// The windows created at start, splash first.
inline constexpr std::array<WindowDef, 2> kStartWindows = {{
    {"splash", "splash.html", "Dravik", 420, 280, std::nullopt, true, true, false, false, false, true},
    {"main", "index.html", "Dravik Vozavavu", 1180, 760, std::array<int, 2>{980, 660}, true, false, true,
     true, true, false},
}};

struct AppContext {
  std::string_view product_name = kProductName;
  std::string_view identifier = kIdentifier;
  std::string_view version = kVersion;
  std::string_view package_name = kPackageName;
  std::string_view authors;
  std::string_view description = kDescription;
  std::span<const WindowDef> windows = kStartWindows;
  std::string_view csp = kContentSecurityPolicy;
  UpdaterSettings updater;
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32 RGBA
  const PageTable* pages = nullptr;
  // HTTPS origin of the product server (a build setting).
  std::string server_origin;
  // A CA file that replaces the system trust store for the product server; only test
  // builds set it (DRAVIK_TEST_ENDPOINTS), the shipped program never does.
  std::optional<std::string> server_ca_file;
};

// The build settings of this build.
std::string_view update_origin_setting();
std::string_view update_pubkey_setting();
std::string_view server_origin_setting();
std::string_view webapp_host_setting();
std::string_view status_host_setting();
std::string_view support_email_setting();

// The context of this build over the embedded pages. Fails (throws) only when
// the embedded pages are unusable; the caller turns that into exit code 101.
AppContext build_context();

// The 32 x 32 RGBA window icon (4096 bytes).
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace dravik_zozo_derez::app
