// The CRLs one online run has already fetched, by normalized address, so that a second question for the same
// distribution point needs no network; and the count of answers per address that were not CRLs, so that an
// address serving something else is given up after three tries. Bounded in entries and bytes; never emptied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::verify_child {

inline constexpr std::size_t kCrlCacheEntries = 256;
inline constexpr std::uint64_t kCrlCacheBytes = 67108864;  // 64 MiB
inline constexpr std::size_t kCrlTrackedAddresses = 256;
inline constexpr std::uint32_t kCrlRetryCap = 3;

// The address parsed as a URL and written out again; none when it does not parse (never cached nor counted).
std::optional<std::string> crl_cache_key(std::string_view address);

class CrlCache {
 public:
  struct Lookup {
    std::optional<std::string> body;  // a stored CRL for the address
    bool retries_used_up = false;     // three bodies from the address did not decode as a CRL
  };
  Lookup lookup(std::string_view address) const;
  // After a fetch of `address` gave `body`: a CRL resets the address's count and is stored when it carries
  // a next update not earlier than `now_unix` and the cache has room; anything else adds one to the count.
  void record(std::string_view address, std::string_view body, std::int64_t now_unix);

  std::size_t entries() const;
  std::uint64_t stored_bytes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> bodies_;
  std::map<std::string, std::uint32_t, std::less<>> failures_;
  std::uint64_t total_ = 0;
};

}  // namespace dravik_zozo_derez::verify_child
