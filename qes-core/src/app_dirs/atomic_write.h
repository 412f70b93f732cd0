// Writers that never leave a target half written: a temporary file in the
// target's folder, flushed to disk, then renamed over the target.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

#include "app_dirs/range_copy.h"
#include "util/io_error.h"

namespace dravik_qes_core::app_dirs {

// Removes any file at the path, creates it new (O_EXCL), writes every byte,
// fsyncs and closes. On failure the half-written file is left for the caller.
std::expected<void, util::IoError> write_new_synced(const std::filesystem::path& path,
                                                    std::string_view bytes, mode_t mode = 0666);

// The general writer: creates missing parent folders, writes
// ".<name>.tmp-<pid>-<nanos>" beside the target and renames it over the target.
// A failed rename leaves the target exactly as it was and removes the temporary.
std::expected<void, util::IoError> write_atomic(const std::filesystem::path& target,
                                                std::string_view bytes, mode_t mode = 0666);

// A step run on the finished temporary file (every byte written and flushed, closed) before it replaces the
// target, for what must hold of the published file from its first moment on (an extended attribute, say).
using BeforePublish = std::function<std::expected<void, util::IoError>(const std::filesystem::path& written)>;

// write_atomic with that step: a failed step removes the temporary file, leaves the target exactly as it was
// and is the result.
std::expected<void, util::IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                mode_t mode, const BeforePublish& before_publish);

// A step before publishing that reads the written file back whole and refuses it unless it is `bytes`, byte
// for byte: for a file whose bytes were checked in memory before they were written.
BeforePublish read_back_equals(std::string_view bytes);

// What write_atomic_spliced lets its caller change or see: the copy of the
// source part (the kernel copy by default) and a last check, run after the
// temporary file is on disk and before it replaces the target; a failed check
// removes the temporary and leaves the target as it was.
struct SpliceHooks {
  RangeCopy copy;
  std::function<std::expected<void, util::IoError>()> before_publish;
  // Reads the complete temporary file (closed, on disk) before before_publish; a failure counts as one.
  std::function<std::expected<void, util::IoError>(const std::filesystem::path& written)> check_written;
  // Runs once every byte has been handed to the kernel and its write-out to the disk has been started, before
  // fdatasync waits for it: work done here (a check of the bytes meant) overlaps the disk's own. A failure
  // counts as one.
  std::function<std::expected<void, util::IoError>()> while_flushing;
};

// The writer for an existing file plus appended bytes: bytes [0, source_len)
// of source_fd, then tail, into the temporary file of write_atomic, flushed
// with fdatasync and renamed over the target. The source part never passes
// through this process's memory. Before the rename the temporary file must be
// exactly source_len + tail.size() bytes long and end with tail as read back
// from it; the source part is vouched for by the copy's own result.
std::expected<void, util::IoError> write_atomic_spliced(const std::filesystem::path& target, int source_fd,
                                                        std::uint64_t source_len, std::string_view tail,
                                                        const SpliceHooks& hooks = {}, mode_t mode = 0666);

// The temporary path write_atomic uses for a target at a given moment:
// ".<name>.tmp-<pid>-<nanos>" in the target's folder, "record" standing in
// for a name that is not valid UTF-8.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::uint64_t nanos);

// The simpler writer with the per-process temporary name "<name>.tmp.<pid>";
// creates no folder.
std::expected<void, util::IoError> replace_file_contents(const std::filesystem::path& target,
                                                         std::string_view bytes,
                                                         mode_t mode = 0666);

// Reads a whole file into bytes, by read_user_file with its default bound: a FIFO or a device in the file's
// place is refused at once, never waited on.
std::expected<std::string, util::IoError> read_file_bytes(const std::filesystem::path& path);

}  // namespace dravik_qes_core::app_dirs
