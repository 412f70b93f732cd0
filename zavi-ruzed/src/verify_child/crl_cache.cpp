/*
 * Keeps two maps under one mutex, both keyed by the normalized address: CRL bodies, and counts of
 * answers that were not CRLs. A lookup reads both, and a record decodes the body first and then
 * updates them under the lock.
 */
#include "verify_child/crl_cache.h"

#include <span>

#include "pades/revocation_fetch.h"
#include "pades/tsa_verify.h"
#include "url/whatwg_url.h"

namespace dravik_zozo_derez::verify_child {

std::optional<std::string> crl_cache_key(std::string_view address) {
  auto parsed = dravik_qes_core::url::parse_url(address);
  if (!parsed) return std::nullopt;
  return parsed->href();
}

CrlCache::Lookup CrlCache::lookup(std::string_view address) const {
  Lookup out;
  const auto key = crl_cache_key(address);
  if (!key) return out;
  std::lock_guard lock(mutex_);
  if (auto it = bodies_.find(*key); it != bodies_.end()) out.body = it->second;
  // With a cap of 3, a count of 2 still allows another try and 3 does not.
  if (auto it = failures_.find(*key); it != failures_.end()) out.retries_used_up = it->second >= kCrlRetryCap;
  return out;
}

void CrlCache::record(std::string_view address, std::string_view body, std::int64_t now_unix) {
  const auto key = crl_cache_key(address);
  if (!key) return;
  // Decoding happens outside the lock: a 20 MiB CRL takes a while and other holders may be waiting.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  const bool is_crl = dravik_qes_core::pades::crl_parses(bytes);
  bool storable = false;
  if (is_crl) {
    const auto info = dravik_qes_core::pades::parse_crl_any(bytes);
    // A CRL whose details cannot be read is not stored, yet it still resets the count below.
    storable = info && info->next_update >= now_unix;
  }
  std::lock_guard lock(mutex_);
  if (!is_crl) {
    if (auto it = failures_.find(*key); it != failures_.end()) {
      // Once 256 addresses are tracked, a new one is not counted, so its retries never show as
      // used up.
      ++it->second;
    } else if (failures_.size() < kCrlTrackedAddresses) {
      failures_.emplace(*key, 1);
    }
    return;
  }
  if (auto it = failures_.find(*key); it != failures_.end()) it->second = 0;
  // The first stored body for an address stays, which also keeps `total_` equal to the sum of the
  // stored sizes.
  if (!storable || bodies_.size() >= kCrlCacheEntries || bodies_.contains(*key)) return;
  if (total_ + body.size() > kCrlCacheBytes) return;
  bodies_.emplace(*key, std::string(body));
  total_ += body.size();
}

std::size_t CrlCache::entries() const {
  std::lock_guard lock(mutex_);
  return bodies_.size();
}

std::uint64_t CrlCache::stored_bytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace dravik_zozo_derez::verify_child
