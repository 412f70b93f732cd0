// The documents verify_document verified last, each with the digest of the bytes the child saw, so that an
// online re-verification runs only on a document that is byte for byte the one verified.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_zozo_derez::commands::verify {

using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kRecentVerificationLimit = 8;

struct RecentContent {
  std::string path;  // the signed content file's path as text
  Digest sha256{};

  bool operator==(const RecentContent&) const = default;
};

struct RecentVerification {
  std::string path;  // the document path as text
  Digest sha256{};
  std::optional<RecentContent> content;  // present when a content file was sent with the document

  bool operator==(const RecentVerification&) const = default;
};

// Oldest first, at most one entry per document path (paths compared by components, "/" the only separator).
class RecentVerifications {
 public:
  // Drops every entry of the same path, then the oldest while 8 or more remain, then appends.
  void record(RecentVerification entry);
  // True when an entry has this path and digest, and either neither it nor the call has a content file or
  // both have one with the same path and digest.
  bool matches(std::string_view path, const Digest& sha256, const std::optional<RecentContent>& content) const;
  std::vector<RecentVerification> entries() const;

  // The one list of the program.
  static RecentVerifications& global();

 private:
  mutable std::mutex mutex_;
  std::deque<RecentVerification> entries_;
};

// SHA-256 of bytes, raw, and a digest as 64 lower-case hexadecimal digits.
Digest sha256_of(std::string_view bytes);
std::string digest_hex(const Digest& digest);

}  // namespace dravik_zozo_derez::commands::verify
