#include "bulk/preview_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <openssl/sha.h>

#include "bulk/scan_registry.h"
#include "util/base64.h"

namespace dravik_zozo_derez::bulk {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::string> bulk_preview_read(std::string_view path, std::uint64_t limit) {
  auto& registry = BulkScanRegistry::global();
  if (!registry.find(path)) return std::unexpected(std::string(kPreviewNotScannedText));

  const std::string p(path);
  // Non-blocking, so a FIFO put in the file's place answers at once instead of waiting for a writer.
  Fd file{::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected(std::string(kPreviewUnreadableText));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(kPreviewUnreadableText));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(std::string(kPreviewNotScannedText));

  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      // The file may have grown since fstat: read on in steps, never past the limit.
      if (bytes.size() >= limit) {
        char probe = 0;
        ssize_t extra = ::read(file.fd, &probe, 1);
        if (extra < 0 && errno == EINTR) continue;
        if (extra < 0) return std::unexpected(std::string(kPreviewUnreadableText));
        if (extra > 0) return std::unexpected(std::string(kPreviewNotScannedText));
        break;
      }
      bytes.resize(std::min<std::uint64_t>(limit, bytes.size() + 65536));
    }
    ssize_t n = ::read(file.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(kPreviewUnreadableText));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);

  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  auto again = registry.find(path);
  if (!again || again->sha256 != digest) return std::unexpected(std::string(kPreviewNotScannedText));
  return dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace dravik_zozo_derez::bulk
