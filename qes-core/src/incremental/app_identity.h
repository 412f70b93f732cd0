// The process-wide name and version of the running program, written into signature dictionaries once set.
#pragma once

#include <optional>
#include <string>

namespace dravik_qes_core::incremental {

struct AppIdentity {
  std::string name;
  std::string version;
  bool operator==(const AppIdentity&) const = default;
};

// Set once by the windowed program at start-up (its PROP_BUILD_APP); later calls are ignored.
// Child modes never set it, and then no /Prop_Build is written.
void set_app_identity(AppIdentity identity);
std::optional<AppIdentity> app_identity();

// The operating-system word of /Prop_Build /OS.
inline constexpr const char* kPropBuildOsWord = "Linux";

}  // namespace dravik_qes_core::incremental
