#include "trust_store/read_limited.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bounded_read.h"
#include "platform/unique_fd.h"

namespace dravik_zozo_derez::trust_store {

std::optional<std::vector<std::uint8_t>> read_file_limited(const std::filesystem::path& path, std::size_t limit) {
  // O_NOFOLLOW refuses a link in the last component; O_NONBLOCK keeps a FIFO from stalling the open.
  dravik_platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit) return std::nullopt;

  // The file may grow between the look and the read: the read stops one byte past the limit to notice.
  auto read = dravik_platform::read_bounded(fd.get(), static_cast<std::uint64_t>(st.st_size), limit);
  if (!read || read->size() > limit) return std::nullopt;
  return std::vector<std::uint8_t>(read->begin(), read->end());
}

}  // namespace dravik_zozo_derez::trust_store
