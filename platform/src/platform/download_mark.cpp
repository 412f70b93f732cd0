/*
 * Writes the two extended attributes as a pair and tells from a folder whether its file system
 * supports them.
 */
#include "platform/download_mark.h"

#include <cerrno>
#include <sys/xattr.h>

namespace dravik_platform {

std::expected<void, int> write_download_mark(const std::filesystem::path& file, std::string_view origin_url,
                                             std::string_view referrer_url) {
  if (::lsetxattr(file.c_str(), kOriginUrlAttribute, origin_url.data(), origin_url.size(), 0) != 0) {
    return std::unexpected(errno);
  }
  if (::lsetxattr(file.c_str(), kReferrerUrlAttribute, referrer_url.data(), referrer_url.size(), 0) != 0) {
    // Saved first, because the removal below can overwrite errno.
    const int err = errno;
    // Half a mark is no mark: take the first attribute away again.
    ::lremovexattr(file.c_str(), kOriginUrlAttribute);
    return std::unexpected(err);
  }
  return {};
}

bool folder_keeps_download_mark(const std::filesystem::path& folder) {
  // The parent of a bare file name is an empty path, meaning the current folder.
  const std::filesystem::path probe = folder.empty() ? std::filesystem::path(".") : folder;
  // Size 0 asks only for the length. A folder that merely lacks the attribute fails with ENODATA
  // and so answers true.
  if (::getxattr(probe.c_str(), kOriginUrlAttribute, nullptr, 0) >= 0) return true;
  return errno != ENOTSUP && errno != EOPNOTSUPP;
}

}  // namespace dravik_platform
