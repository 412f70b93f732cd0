#include "app_dirs/mapped_input.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dravik_qes_core::app_dirs {
using util::IoError;

std::expected<MappedInput, IoError> MappedInput::open(const std::filesystem::path& path) {
  MappedInput m;
  // The viewer and the document scan follow a symbolic link to its target, so the signing input does too:
  // the link is resolved once here, and from then on the target is the file, opened without following a
  // link in its last place and watched by unchanged(). A link swapped for another between the two steps is
  // then refused (ELOOP) or seen as a change, never signed as the other file.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(IoError::from_errno(errno, path, "mapped_input: resolve"));
  m.path_ = resolved;
  std::free(resolved);
  m.fd_ = ::open(m.path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (m.fd_ < 0) return std::unexpected(IoError::from_errno(errno, path, "mapped_input: open"));
  struct stat st {};
  if (::fstat(m.fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno, path, "mapped_input: stat"));
  // A FIFO, device or folder has no stable bytes to map and sign.
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::invalid_input("mapped_input: not a regular file"));
  m.size_ = static_cast<std::uint64_t>(st.st_size);
  m.dev_ = st.st_dev;
  m.ino_ = st.st_ino;
  m.mtime_sec_ = st.st_mtim.tv_sec;
  m.mtime_nsec_ = st.st_mtim.tv_nsec;
  m.ctime_sec_ = st.st_ctim.tv_sec;
  m.ctime_nsec_ = st.st_ctim.tv_nsec;
  if (m.size_ > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(m.size_), PROT_READ, MAP_PRIVATE, m.fd_, 0);
    if (p == MAP_FAILED) return std::unexpected(IoError::from_errno(errno, path, "mapped_input: mmap"));
    m.data_ = static_cast<const char*>(p);
    // The engine reads the input front to back (digests, then the copy).
    ::madvise(p, static_cast<std::size_t>(m.size_), MADV_SEQUENTIAL);
    m.guard_ = MappingGuard(p, static_cast<std::size_t>(m.size_));
  }
  return m;
}

MappedInput::MappedInput(MappedInput&& other) noexcept { *this = std::move(other); }

MappedInput& MappedInput::operator=(MappedInput&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    dev_ = other.dev_;
    ino_ = other.ino_;
    mtime_sec_ = other.mtime_sec_;
    mtime_nsec_ = other.mtime_nsec_;
    ctime_sec_ = other.ctime_sec_;
    ctime_nsec_ = other.ctime_nsec_;
    guard_ = std::move(other.guard_);
  }
  return *this;
}

MappedInput::~MappedInput() { release(); }

void MappedInput::release() noexcept {
  // The range stops being guarded before it stops being mapped.
  guard_ = MappingGuard();
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), static_cast<std::size_t>(size_));
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  fd_ = -1;
}

bool MappedInput::unchanged() const {
  if (fd_ < 0 || guard_.faulted()) return false;
  auto same = [&](const struct stat& st) {
    return st.st_dev == dev_ && st.st_ino == ino_ && static_cast<std::uint64_t>(st.st_size) == size_ &&
           st.st_mtim.tv_sec == mtime_sec_ && st.st_mtim.tv_nsec == mtime_nsec_ && st.st_ctim.tv_sec == ctime_sec_ &&
           st.st_ctim.tv_nsec == ctime_nsec_;
  };
  struct stat now {};
  if (::fstat(fd_, &now) != 0 || !same(now)) return false;
  struct stat at_path {};
  if (::lstat(path_.c_str(), &at_path) != 0 || !same(at_path)) return false;
  return true;
}

}  // namespace dravik_qes_core::app_dirs
