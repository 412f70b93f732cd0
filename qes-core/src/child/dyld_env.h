// Finding the dynamic-loader variables (DYLD_*) in an environment, which child environments remove.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravik_qes_core::child {

struct EnvVar {
  std::string name;
  std::string value;
  bool operator==(const EnvVar&) const = default;
};

// A walk over an environment.
struct EnvCursor {
  std::vector<EnvVar> vars;
  std::size_t position = 0;
};

// A snapshot of the current process environment.
EnvCursor current_environment();

// The next variable whose name begins with "DYLD_" (exact case), or none at the end.
std::optional<EnvVar> scrub_dyld_env(EnvCursor& cursor);

}  // namespace dravik_qes_core::child
