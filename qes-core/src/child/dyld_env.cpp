// Finding the dynamic-loader variables (DYLD_*) in an environment, which child environments remove.
#include "child/dyld_env.h"

#include <string_view>

#include "util/utf8.h"

extern char** environ;

namespace dravik_qes_core::child {

EnvCursor current_environment() {
  EnvCursor cursor;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) cursor.vars.push_back(EnvVar{std::string(entry), {}});
    else cursor.vars.push_back(EnvVar{std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))});
  }
  return cursor;
}

std::optional<EnvVar> scrub_dyld_env(EnvCursor& cursor) {
  while (cursor.position < cursor.vars.size()) {
    const EnvVar& var = cursor.vars[cursor.position++];
    // The name is read as text (bad bytes replaced) before it is compared.
    if (util::utf8_lossy(var.name).starts_with("DYLD_")) return var;
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::child
