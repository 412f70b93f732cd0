/*
 * Keeps three maps of fetched results behind one mutex and hands out copies of what is still young
 * enough. A look-up removes the entry it finds expired; store adds CRLs and an answer and trims
 * both maps for age, bytes and count. The times come from the caller as steady-clock instants, so
 * a change of the wall clock does not age an entry.
 */
#include "verify/online/online_cache.h"

#include <algorithm>

namespace dravik_qes_core::verify::online {
namespace {

// The enum's numbers do not serve as the ranking: BadResponse is 3 and NoResponse 2, yet
// NoResponse must win in merge_failure.
int failure_rank(FetchFailure f) {
  switch (f) {
    case FetchFailure::NoResponse: return 3;
    case FetchFailure::BadResponse: return 2;
    case FetchFailure::Offline: return 1;
    case FetchFailure::HostNotAllowed: return 0;
  }
  return 0;
}

// The limit is inclusive: at exactly 300 seconds an answer still holds.
bool still_valid(Instant stored, Instant now, std::chrono::seconds lifetime) { return now - stored <= lifetime; }

// A CRL kept both inside an answer and in the CRL map counts twice, since each holds its own copy.
// Failed addresses are not counted.
std::uint64_t held_bytes(const OnlineCacheData& data) {
  std::uint64_t total = 0;
  for (const auto& [key, entry] : data.answers) total += entry.first.bytes();
  for (const auto& [address, entry] : data.crls) total += entry.first.size();
  return total;
}

template <class Map>
void erase_oldest(Map& map) {
  auto oldest = std::min_element(map.begin(), map.end(),
                                 [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
  if (oldest != map.end()) map.erase(oldest);
}

}  // namespace

std::uint64_t FetchedMaterial::bytes() const {
  std::uint64_t total = 0;
  for (const auto& o : ocsps) total += o.size();
  for (const auto& [der, address] : crls) total += der.size() + address.size();
  return total;
}

void merge_failure(FetchedMaterial& material, FetchFailure failure) {
  if (!material.worst_failure || failure_rank(failure) > failure_rank(*material.worst_failure)) {
    material.worst_failure = failure;
  }
}

// The failed map is left alone here; its entries go in failed() or remember_failure().
void online_cache_prune(OnlineCacheData& data, Instant now) {
  std::erase_if(data.answers, [&](const auto& e) { return !still_valid(e.second.second, now, kAnswerLifetime); });
  std::erase_if(data.crls, [&](const auto& e) { return !still_valid(e.second.second, now, kAnswerLifetime); });
  std::uint64_t bytes = held_bytes(data);
  while (bytes > kOnlineCacheBytes && !(data.answers.empty() && data.crls.empty())) {
    // Answers go first; with none left the CRLs themselves must give way, or the loop would never end.
    if (!data.answers.empty()) {
      erase_oldest(data.answers);
    } else {
      erase_oldest(data.crls);
    }
    bytes = held_bytes(data);
  }
  if (data.crls.size() > kOnlineCacheEntries) data.crls.clear();
  if (data.answers.size() > kOnlineCacheEntries) data.answers.clear();
}

std::optional<FetchedMaterial> OnlineCache::answer(const CertKey& key, Instant now) {
  std::lock_guard lock(mutex_);
  auto it = data_.answers.find(key);
  if (it == data_.answers.end()) return std::nullopt;
  if (!still_valid(it->second.second, now, kAnswerLifetime)) {
    data_.answers.erase(it);
    return std::nullopt;
  }
  return it->second.first;
}

std::optional<x509::Der> OnlineCache::crl(std::string_view address, Instant now) {
  std::lock_guard lock(mutex_);
  auto it = data_.crls.find(address);
  if (it == data_.crls.end()) return std::nullopt;
  if (!still_valid(it->second.second, now, kAnswerLifetime)) {
    data_.crls.erase(it);
    return std::nullopt;
  }
  return it->second.first;
}

std::optional<FetchFailure> OnlineCache::failed(std::string_view address, Instant now) {
  std::lock_guard lock(mutex_);
  auto it = data_.failed.find(address);
  if (it == data_.failed.end()) return std::nullopt;
  if (!still_valid(it->second.second, now, kFailedAddressLifetime)) {
    data_.failed.erase(it);
    return std::nullopt;
  }
  return it->second.first;
}

void OnlineCache::remember_failure(std::string_view address, FetchFailure failure, Instant now) {
  if (failure != FetchFailure::Offline && failure != FetchFailure::NoResponse) return;
  std::lock_guard lock(mutex_);
  // The size is tested before the insertion, so the map can reach 256 entries; the next failure
  // then clears it and is left as the sole entry.
  if (data_.failed.size() > kFailedAddressLimit) data_.failed.clear();
  data_.failed.insert_or_assign(std::string(address), std::pair{failure, now});
}

void OnlineCache::store(const CertKey& key, const FetchedMaterial& kept, Instant now) {
  std::lock_guard lock(mutex_);
  for (const auto& [der, address] : kept.crls) {
    // A CRL already held keeps its first instant, so using it again from the cache does not
    // stretch its 300 seconds.
    if (!data_.crls.contains(address)) data_.crls.emplace(address, std::pair{der, now});
  }
  online_cache_prune(data_, now);
  // The new answer is the youngest, so the second prune drops older answers before it when the
  // bytes run over.
  data_.answers.insert_or_assign(key, std::pair{kept, now});
  online_cache_prune(data_, now);
}

OnlineCacheData OnlineCache::snapshot() {
  std::lock_guard lock(mutex_);
  return data_;
}

}  // namespace dravik_qes_core::verify::online
