#include "platform/bounded_read.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dravik_platform {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::size_t kGrowStep = 65536;

// Only whole huge pages inside the buffer are advised, so no memory outside it is ever touched. The advice
// is a hint: where the system has no huge pages it fails and the pages stay small.
void advise_huge_pages(char* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void size_for_overwrite(std::string& buffer, std::size_t size) {
  const std::size_t kept = std::min(buffer.size(), size);
  // The growth goes through reserve: g++ 12's resize_and_overwrite hands its operation the grown capacity
  // instead of the size asked for when it has to reallocate.
  if (size > buffer.capacity()) buffer.reserve(size);
  buffer.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
  if (size - kept >= kHugePage) advise_huge_pages(buffer.data() + kept, size - kept);
}

std::expected<std::string, int> read_bounded(int fd, std::uint64_t size_seen, std::uint64_t max_bytes,
                                             std::string buffer) {
  const std::uint64_t cap = max_bytes + 1;
  std::string content = std::move(buffer);
  content.clear();
  size_for_overwrite(content, static_cast<std::size_t>(std::min(size_seen, cap)));
  std::size_t filled = 0;
  auto read_into = [fd](char* at, std::size_t room) {
    ssize_t n = 0;
    do {
      n = ::read(fd, at, room);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  for (;;) {
    if (filled == content.size()) {
      if (filled >= cap) break;
      // Full: usually the end of the file. A small probe finds out, so the usual file costs its size once
      // and the buffer is moved only for a file that grew since its size was taken.
      char probe[4096];
      const ssize_t n = read_into(probe, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, cap - filled)));
      if (n < 0) return std::unexpected(errno);
      if (n == 0) break;
      size_for_overwrite(content, static_cast<std::size_t>(std::min<std::uint64_t>(cap, filled + n + kGrowStep)));
      std::copy_n(probe, n, content.data() + filled);
      filled += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = read_into(content.data() + filled, content.size() - filled);
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

}  // namespace dravik_platform
