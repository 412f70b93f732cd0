/*
 * Filters the argument list in a single pass, with one flag that remembers whether the first "--"
 * has gone by.
 */
#include "app/startup_args.h"

#include <sys/stat.h>

namespace dravik_zozo_derez::app {

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> startup_file_args(const std::vector<std::string>& args, const IsFile& is_file) {
  std::vector<std::string> out;
  bool after_separator = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty()) continue;
    if (!after_separator && a == "--") {
      after_separator = true;
      continue;
    }
    // For "-x", "--", "-y" the result is "-y", plus "-x" if such a file exists.
    if (!after_separator && a.front() == '-' && !is_file(a)) continue;
    out.push_back(a);
  }
  return out;
}

}  // namespace dravik_zozo_derez::app
