#include "trust_store/read_limited.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dravik_zozo_derez::trust_store {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> read_file_limited(const std::filesystem::path& path, std::size_t limit) {
  // O_NOFOLLOW refuses a link in the last component; O_NONBLOCK keeps a FIFO from stalling the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit) return std::nullopt;

  // The file may grow between the look and the read: read one byte past the limit to notice.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (out.size() > limit) return std::nullopt;
      out.resize(out.size() + 1 + (limit - out.size() < 65536 ? limit - out.size() : 65536));
    }
    const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > limit) return std::nullopt;
  }
  out.resize(used);
  return out;
}

}  // namespace dravik_zozo_derez::trust_store
