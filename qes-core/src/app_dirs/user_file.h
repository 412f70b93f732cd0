// The one reader of files that a user names or that live on the user's side (documents, stored images,
// templates, the audit log): a FIFO, a device or a folder put in a file's place never holds the thread, and
// a file is never read past a bound.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

// The bound of a file read without one of its own: far above any settings, template or audit file.
inline constexpr std::uint64_t kUserFileMaxBytes = std::uint64_t{256} << 20;

struct UserFileRead {
  std::uint64_t max_bytes = kUserFileMaxBytes;
  bool no_follow = false;  // a symbolic link in the last component is refused (ELOOP)
};

// The whole content. The open never waits (a FIFO without a writer, a device), the opened entry must be a
// regular file, and it must not be over `max_bytes` when looked at nor while being read. A failed open or
// read carries its errno; an entry that is not a regular file is InvalidInput, one over the bound InvalidData.
std::expected<std::string, util::IoError> read_user_file(const std::filesystem::path& path,
                                                         const UserFileRead& how = {});

// Opens a user-side file for appending (made when missing) the same way: never waiting at the open, and only
// a regular file. The descriptor, or the failure.
std::expected<int, util::IoError> open_user_file_for_append(const std::filesystem::path& path, unsigned mode);

}  // namespace dravik_qes_core::app_dirs
