// The operating-system and processor words of this build, written in the
// start-up line, crash files, support bundles and the system check.
#pragma once

#include <string_view>

namespace dravik_platform {

inline constexpr std::string_view kOsWord = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view kArchWord = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchWord = "aarch64";
#else
#error "unsupported processor"
#endif

}  // namespace dravik_platform
