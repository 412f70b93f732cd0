// A small map that keeps only its most recently used entries, guarded by one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace dravik_qes_core::trust {

// Keys are digests: their first eight bytes are already a good hash.
struct DigestKeyHash {
  template <typename Key>
  std::size_t operator()(const Key& key) const {
    static_assert(sizeof(key) >= sizeof(std::uint64_t));
    std::uint64_t h = 0;
    std::memcpy(&h, key.data(), sizeof(h));
    return static_cast<std::size_t>(h);
  }
};

// At most `capacity` entries; a lookup or an insertion makes its entry the most recent one, and an insertion
// into a full map drops the least recent. Values are handed out by copy (cheap handles such as shared_ptr),
// so a dropped entry stays alive for whoever still holds it. Safe to use from several threads at once.
template <typename Key, typename Value, typename Hash = DigestKeyHash>
class BoundedLru {
 public:
  explicit BoundedLru(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::optional<Value> find(const Key& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  // Stores `value` unless the key is already present; returns the value kept for the key either way, so that
  // two threads that made the same value at once end up sharing the first one stored.
  Value insert(const Key& key, Value value) {
    std::optional<Value> dropped;  // released after the lock
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      dropped = std::move(order_.back().second);
      order_.pop_back();
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    return order_.front().second;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return index_.size();
  }

 private:
  using Entries = std::list<std::pair<Key, Value>>;
  mutable std::mutex mu_;
  std::size_t capacity_;
  Entries order_;
  std::unordered_map<Key, typename Entries::iterator, Hash> index_;
};

}  // namespace dravik_qes_core::trust
