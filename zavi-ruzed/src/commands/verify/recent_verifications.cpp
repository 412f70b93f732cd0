/*
 * Keeps a short list of verified documents under a mutex and tells whether a document, with its
 * optional content file, equals one of them. Recording and matching compare paths with the same
 * bulk::same_path. The digest helpers below touch no shared state.
 */
#include "commands/verify/recent_verifications.h"

#include <openssl/sha.h>

#include <algorithm>

#include "bulk/run_helpers.h"

namespace dravik_zozo_derez::commands::verify {

void RecentVerifications::record(RecentVerification entry) {
  std::lock_guard lock(mutex_);
  // Erasing comes before the limit check: with 8 entries, recording one of their paths again
  // leaves 7, so no other document is evicted, and the new entry becomes the newest.
  std::erase_if(entries_, [&](const RecentVerification& e) { return bulk::same_path(e.path, entry.path); });
  while (entries_.size() >= kRecentVerificationLimit) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

bool RecentVerifications::matches(std::string_view path, const Digest& sha256,
                                  const std::optional<RecentContent>& content) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(entries_, [&](const RecentVerification& e) {
    if (!bulk::same_path(e.path, path) || e.sha256 != sha256) return false;
    // Presence must agree first; past the next check both contents hold a value and can be
    // dereferenced.
    if (e.content.has_value() != content.has_value()) return false;
    if (!content) return true;
    return bulk::same_path(e.content->path, content->path) && e.content->sha256 == content->sha256;
  });
}

std::vector<RecentVerification> RecentVerifications::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

RecentVerifications& RecentVerifications::global() {
  static RecentVerifications list;
  return list;
}

Digest sha256_of(std::string_view bytes) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string digest_hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (std::uint8_t b : digest) {
    // High half first: 0x0A gives "0a".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace dravik_zozo_derez::commands::verify
