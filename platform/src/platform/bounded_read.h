// Whole-file reads into one buffer. A fresh buffer of many megabytes costs more in page faults than in the
// copy itself, so big buffers ask for huge pages, and no buffer is zero-filled before a read overwrites it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace dravik_platform {

// Sets `buffer`'s size to `size`. Bytes up to the old size are kept; bytes past it are unspecified until the
// caller writes them.
void size_for_overwrite(std::string& buffer, std::size_t size);

// Reads the file open on `fd` from its offset to its end. The buffer starts at `size_seen` bytes (what fstat
// gave; a file that grew since goes on into a larger one) and never holds more than `max_bytes` + 1 bytes, so
// a file over the bound comes back longer than `max_bytes` without being read further. Interrupted reads are
// retried; a failed read gives its errno. The bytes go into `buffer`, whose content is dropped and whose
// memory is used again, so a caller reading file after file need not fault in fresh pages for each.
std::expected<std::string, int> read_bounded(int fd, std::uint64_t size_seen, std::uint64_t max_bytes,
                                             std::string buffer = {});

}  // namespace dravik_platform
