// A file opened for reading and mapped read-only, with the identity it had when opened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

class MappedInput {
 public:
  // Opens the path with O_RDONLY|O_NOFOLLOW (a symbolic link in the last
  // place is refused), refuses anything but a regular file and maps it
  // read-only. An empty file has an empty view and no mapping.
  static std::expected<MappedInput, util::IoError> open(const std::filesystem::path& path);

  MappedInput(MappedInput&& other) noexcept;
  MappedInput& operator=(MappedInput&& other) noexcept;
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;
  ~MappedInput();

  // The file's bytes as they were at open. Pages are file-backed: reading
  // them costs no heap. A file truncated while these are read faults, so the
  // callers check unchanged() before each phase that reads them.
  std::string_view bytes() const { return {data_, size_}; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

  // True while both the open descriptor and the file now at the path are the
  // file that was mapped: same device, inode, size and modification time.
  // A rewrite in place, a truncation, an extension or a replacement by rename
  // all answer false.
  bool unchanged() const;

 private:
  MappedInput() = default;
  void release() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
  const char* data_ = nullptr;
  std::uint64_t size_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::int64_t mtime_sec_ = 0;
  std::int64_t mtime_nsec_ = 0;
};

}  // namespace dravik_qes_core::app_dirs
