// Copying the first bytes of one open file onto the end of another: by the kernel where it can, else through a bounded buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

// Copies bytes [0, len) of in_fd to the current position of out_fd. Fails
// when the source ends before len bytes (the file shrank under us).
using RangeCopy = std::function<std::expected<void, util::IoError>(int in_fd, int out_fd, std::uint64_t len)>;

// copy_file_range(2): the kernel copies, or shares extents where the file
// system can. Where the call is not supported (older kernels, across file
// systems, some FUSE and network mounts) the rest goes through
// copy_range_buffered.
std::expected<void, util::IoError> copy_range_kernel(int in_fd, int out_fd, std::uint64_t len);

// pread/write through one buffer of kCopyBufferBytes, whatever len is; also
// the continuation of copy_range_kernel from the offset it reached.
inline constexpr std::size_t kCopyBufferBytes = 1u << 20;
std::expected<void, util::IoError> copy_range_buffered(int in_fd, int out_fd, std::uint64_t len,
                                                       std::uint64_t from = 0);

}  // namespace dravik_qes_core::app_dirs
