/*
 * Looks up the home folder of the real user in the password database, with a buffer that grows on
 * demand.
 */
#include "platform/known_folders.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace dravik_platform {

std::optional<std::filesystem::path> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    // Doubles the buffer while the entry does not fit: 16384 grows up to 1 MiB, where a further
    // ERANGE gives none.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || pw.pw_dir == nullptr) return std::nullopt;
    break;
  }
  std::filesystem::path home(pw.pw_dir);
  if (home.empty() || !home.is_absolute()) return std::nullopt;
  return home;
}

}  // namespace dravik_platform
