// The log target of the extra-roots store.
#pragma once

#include <string_view>

namespace dravik_zozo_derez::trust_store {

inline constexpr std::string_view kLogTarget = "dravik_zozo_derez::trust_store";

}  // namespace dravik_zozo_derez::trust_store
