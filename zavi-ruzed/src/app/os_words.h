// The operating-system and processor words written in the start-up line,
// crash files and support bundles.
#pragma once

#include <string_view>

namespace dravik_zozo_derez::app {

inline constexpr std::string_view kOsWord = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view kArchWord = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchWord = "aarch64";
#else
#error "unsupported processor"
#endif

}  // namespace dravik_zozo_derez::app
