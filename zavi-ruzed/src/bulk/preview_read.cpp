/*
 * Returns a file's bytes as base64 if they still match the scan record. The registry is asked
 * twice: first to refuse an unknown path before the disk is touched, then after the read to
 * compare hashes. The bytes hashed are the same ones that are encoded.
 */
#include "bulk/preview_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <openssl/sha.h>

#include "bulk/scan_registry.h"
#include "platform/bounded_read.h"
#include "platform/unique_fd.h"
#include "util/base64.h"

namespace dravik_zozo_derez::bulk {

std::expected<std::string, std::string> bulk_preview_read(std::string_view path, std::uint64_t limit) {
  auto& registry = BulkScanRegistry::global();
  if (!registry.find(path)) return std::unexpected(std::string(kPreviewNotScannedText));

  const std::string p(path);
  // Non-blocking, so a FIFO put in the file's place answers at once instead of waiting for a writer.
  dravik_platform::UniqueFd file(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::unexpected(std::string(kPreviewUnreadableText));
  struct stat st {};
  // Judges the open descriptor, so replacing the path after open does not change which file is
  // checked and read.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(kPreviewUnreadableText));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(std::string(kPreviewNotScannedText));

  auto read = dravik_platform::read_bounded(file.get(), static_cast<std::uint64_t>(st.st_size), limit);
  if (!read) return std::unexpected(std::string(kPreviewUnreadableText));
  // st_size was taken before the read, so the bytes actually obtained are measured again.
  if (read->size() > limit) return std::unexpected(std::string(kPreviewNotScannedText));
  const std::string bytes = std::move(*read);

  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // The record may have been dropped or replaced during the read, so the earlier lookup is not
  // reused.
  auto again = registry.find(path);
  if (!again || again->sha256 != digest) return std::unexpected(std::string(kPreviewNotScannedText));
  return dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace dravik_zozo_derez::bulk
