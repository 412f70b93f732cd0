// A file opened for reading and mapped read-only, with the identity it had when opened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "app_dirs/mapping_guard.h"
#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

class MappedInput {
 public:
  // Resolves the path once (a symbolic link is followed to its target, as
  // the viewer and the scan follow it), opens the target with
  // O_RDONLY|O_NOFOLLOW, refuses anything but a regular file and maps it
  // read-only. path() is the resolved target. An empty file has an empty
  // view and no mapping.
  static std::expected<MappedInput, util::IoError> open(const std::filesystem::path& path);

  MappedInput(MappedInput&& other) noexcept;
  MappedInput& operator=(MappedInput&& other) noexcept;
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;
  ~MappedInput();

  // The file's bytes as they were at open. Pages are file-backed: reading
  // them costs no heap. A read past the end of a file that was truncated
  // meanwhile does not crash: it finds zeros and marks the input as faulted,
  // so a caller that reads them checks unchanged() after reading.
  std::string_view bytes() const { return {data_, size_}; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

  // True while both the open descriptor and the file now at the path are the
  // file that was mapped: same device, inode, size, modification time and
  // change time. A rewrite in place, a truncation, an extension or a
  // replacement by rename all answer false, and so does an input whose read
  // ran past the file's end. The change time is the kernel's own (no caller
  // can set it), so a rewrite whose modification time was put back is seen
  // too: the bytes digested when the file was prepared are still its bytes.
  bool unchanged() const;
  // Whether a read of bytes() found the file shorter than when it was opened.
  bool faulted() const { return guard_.faulted(); }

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
  std::int64_t ctime_sec_ = 0;
  std::int64_t ctime_nsec_ = 0;
  MappingGuard guard_;
};

}  // namespace dravik_qes_core::app_dirs
