// Process-wide version cells written once by the windowed start-up.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace dravik_zozo_derez::app {

inline constexpr const char* kUnknownVersionText = "bilinmiyor";
inline constexpr const char* kPropBuildAppName = "DravikMasaustu";

// Each setter writes its cell once; later calls are ignored.
void set_app_version(const std::string& version);
std::optional<std::string> app_version();         // APP_VERSION
std::string app_version_or_unknown();              // "bilinmiyor" when empty
std::optional<std::pair<std::string, std::string>> prop_build_app();  // PROP_BUILD_APP

}  // namespace dravik_zozo_derez::app
