#include "app_dirs/atomic_write.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app_dirs/user_file.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace dravik_qes_core::app_dirs {
namespace fs = std::filesystem;
using util::IoError;

namespace {

std::expected<void, IoError> write_all(int fd, std::string_view bytes, const fs::path& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, path, "atomic_write: write"));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Makes a finished rename durable; a failure here cannot undo the rename and
// is not reported.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Creates the file new (never through a link), writes every byte, flushes it
// to the disk and closes it.
std::expected<void, IoError> create_synced(const fs::path& path, std::string_view bytes,
                                           mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno, path, "atomic_write: create"));
  auto written = write_all(fd, bytes, path);
  if (written && ::fsync(fd) != 0) {
    written = std::unexpected(IoError::from_errno(errno, path, "atomic_write: fsync"));
  }
  if (::close(fd) != 0 && written) {
    written = std::unexpected(IoError::from_errno(errno, path, "atomic_write: close"));
  }
  return written;
}

std::string name_text_lossy(const fs::path& p) { return util::utf8_lossy(p.filename().string()); }

}  // namespace

std::expected<void, IoError> write_new_synced(const fs::path& path, std::string_view bytes,
                                              mode_t mode) {
  ::unlink(path.c_str());
  return create_synced(path, bytes, mode);
}

fs::path atomic_temp_path(const fs::path& target, std::uint64_t nanos) {
  const std::string raw_name = target.filename().string();
  const std::string name = util::utf8_valid(raw_name) ? raw_name : std::string("record");
  const std::string tmp_name =
      "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(nanos);
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(tmp_name) : parent / tmp_name;
}

namespace {

// The checks every atomic write makes before it writes: the target names a file, its folder exists
// (made when missing). Gives the temporary name beside the target.
std::expected<fs::path, IoError> temp_beside_target(const fs::path& target) {
  if (target.empty() || !target.has_filename()) {
    return std::unexpected(IoError::invalid_input("path has no parent"));
  }
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec, "atomic_write: create " + parent.string()));
  }
  return atomic_temp_path(target, util::unix_nanos_now());
}

// rename(2) replaces the target atomically: readers see the old or the new file. When it fails the old
// target is still there, untouched, so the temporary file is removed and the error returned; the target
// is never deleted to make room.
std::expected<void, IoError> publish_temp(const fs::path& tmp, const fs::path& target) {
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    IoError err = IoError::from_errno(errno, target, "atomic_write: rename onto");
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  sync_dir(target.parent_path());
  return {};
}

}  // namespace

std::expected<void, IoError> write_atomic(const fs::path& target, std::string_view bytes,
                                          mode_t mode) {
  return write_atomic(target, bytes, mode, BeforePublish());
}

std::expected<void, IoError> write_atomic(const fs::path& target, std::string_view bytes, mode_t mode,
                                          const BeforePublish& before_publish) {
  auto tmp = temp_beside_target(target);
  if (!tmp) return std::unexpected(tmp.error());
  if (auto written = create_synced(*tmp, bytes, mode); !written) {
    // Only remove what this call created: EEXIST means the name was not ours.
    if (written.error().os_error != EEXIST) ::unlink(tmp->c_str());
    return written;
  }
  if (before_publish) {
    if (auto ready = before_publish(*tmp); !ready) {
      ::unlink(tmp->c_str());
      return ready;
    }
  }
  return publish_temp(*tmp, target);
}

BeforePublish read_back_equals(std::string_view bytes) {
  return [bytes](const fs::path& written) -> std::expected<void, IoError> {
    auto back = read_user_file(written, {.max_bytes = bytes.size(), .no_follow = true});
    if (!back) return std::unexpected(back.error());
    if (*back != bytes) return std::unexpected(IoError::invalid_data("atomic_write: the file read back differs"));
    return {};
  };
}

namespace {

// The written file, as the kernel now holds it, is as long as meant and ends with the appended bytes. The
// appended part is small (a revision), so reading it back costs little; the copied part is not read again.
std::expected<void, IoError> check_spliced_length_and_tail(int fd, const fs::path& tmp, std::uint64_t source_len,
                                                           std::string_view tail) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno, tmp, "atomic_write: fstat"));
  if (static_cast<std::uint64_t>(st.st_size) != source_len + tail.size()) {
    return std::unexpected(IoError::invalid_data("atomic_write: the written file is " + std::to_string(st.st_size) +
                                                 " bytes, not the " + std::to_string(source_len + tail.size()) +
                                                 " meant"));
  }
  char buf[65536];
  std::size_t done = 0;
  while (done < tail.size()) {
    const std::size_t want = std::min(sizeof buf, tail.size() - done);
    const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(source_len + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, tmp, "atomic_write: read back"));
    }
    if (n == 0 || std::string_view(buf, static_cast<std::size_t>(n)) != tail.substr(done, static_cast<std::size_t>(n))) {
      return std::unexpected(IoError::invalid_data("atomic_write: the appended bytes read back differ"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes the temporary file of write_atomic_spliced; the caller removes it on failure.
std::expected<void, IoError> fill_spliced(int fd, const fs::path& tmp, int source_fd, std::uint64_t source_len,
                                          std::string_view tail, const SpliceHooks& hooks) {
  const RangeCopy& copy = hooks.copy ? hooks.copy : RangeCopy(copy_range_kernel);
  if (auto copied = copy(source_fd, fd, source_len); !copied) return copied;
  if (auto written = write_all(fd, tail, tmp); !written) return written;
  if (hooks.while_flushing) {
    // Start the write-out without waiting for it; fdatasync below waits for what is left. A file system that
    // cannot start it early only makes the wait below longer.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (auto checked = hooks.while_flushing(); !checked) return checked;
  }
  if (::fdatasync(fd) != 0) return std::unexpected(IoError::from_errno(errno, tmp, "atomic_write: fdatasync"));
  return check_spliced_length_and_tail(fd, tmp, source_len, tail);
}

}  // namespace

std::expected<void, IoError> write_atomic_spliced(const fs::path& target, int source_fd, std::uint64_t source_len,
                                                  std::string_view tail, const SpliceHooks& hooks, mode_t mode) {
  auto tmp_name = temp_beside_target(target);
  if (!tmp_name) return std::unexpected(tmp_name.error());
  const fs::path& tmp = *tmp_name;
  // Read and write: the appended part is read back through the same descriptor.
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno, tmp, "atomic_write: create"));
  auto filled = fill_spliced(fd, tmp, source_fd, source_len, tail, hooks);
  if (::close(fd) != 0 && filled) {
    filled = std::unexpected(IoError::from_errno(errno, tmp, "atomic_write: close"));
  }
  if (filled && hooks.check_written) filled = hooks.check_written(tmp);
  if (filled && hooks.before_publish) filled = hooks.before_publish();
  if (!filled) {
    ::unlink(tmp.c_str());
    return filled;
  }
  return publish_temp(tmp, target);
}

std::expected<void, IoError> replace_file_contents(const fs::path& target, std::string_view bytes,
                                                   mode_t mode) {
  const fs::path tmp =
      target.parent_path() / (name_text_lossy(target) + ".tmp." + std::to_string(::getpid()));
  auto written = write_new_synced(tmp, bytes, mode);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  return publish_temp(tmp, target);
}

std::expected<std::string, IoError> read_file_bytes(const fs::path& path) { return read_user_file(path); }

}  // namespace dravik_qes_core::app_dirs
