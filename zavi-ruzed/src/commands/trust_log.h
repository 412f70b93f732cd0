// The log target of the trust-root commands.
#pragma once

#include <string_view>

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kTrustLogTarget = "dravik_zozo_derez::commands::trust";

}  // namespace dravik_zozo_derez::commands
