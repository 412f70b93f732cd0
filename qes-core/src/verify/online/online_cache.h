// What the online checks of one verification child remember: usable answers per certificate and CRLs per
// address for 300 seconds, dead addresses for 60 seconds, within a 64 MiB byte budget and 256 entries a map.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "verify/online/cert_key.h"
#include "verify/online/fetch_failure.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify::online {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kAnswerLifetime{300};
inline constexpr std::chrono::seconds kFailedAddressLifetime{60};
inline constexpr std::uint64_t kOnlineCacheBytes = 67108864;  // 64 MiB
inline constexpr std::size_t kOnlineCacheEntries = 256;
inline constexpr std::size_t kFailedAddressLimit = 255;

// What the queries for one certificate gathered.
struct FetchedMaterial {
  std::vector<x509::Der> ocsps;                              // DER responses, in arrival order
  std::vector<std::pair<x509::Der, std::string>> crls;       // DER CRL and the address it came from
  bool got_response = false;                                 // a body arrived, usable or not
  std::optional<FetchFailure> worst_failure;

  std::uint64_t bytes() const;
  bool empty() const { return ocsps.empty() && crls.empty(); }
};

// NO_RESPONSE over BAD_RESPONSE over OFFLINE over HOST_NOT_ALLOWED.
void merge_failure(FetchedMaterial& material, FetchFailure failure);

struct OnlineCacheData {
  std::map<CertKey, std::pair<FetchedMaterial, Instant>> answers;
  std::map<std::string, std::pair<x509::Der, Instant>, std::less<>> crls;
  std::map<std::string, std::pair<FetchFailure, Instant>, std::less<>> failed;
};

// Drops what is older than 300 seconds; while the held bytes pass the budget drops the oldest answer, and
// once no answer is left the oldest CRL, so CRLs alone past the budget are pruned too; empties a map of
// more than 256 entries.
void online_cache_prune(OnlineCacheData& data, Instant now);

// One mutex over all three maps; held only for look-ups and updates, never during a fetch.
class OnlineCache {
 public:
  std::optional<FetchedMaterial> answer(const CertKey& key, Instant now);
  std::optional<x509::Der> crl(std::string_view address, Instant now);
  std::optional<FetchFailure> failed(std::string_view address, Instant now);
  // OFFLINE and NO_RESPONSE only; the map is emptied first when it holds more than 255 entries.
  void remember_failure(std::string_view address, FetchFailure failure, Instant now);
  // The kept CRLs not yet held, then the material under its key, each followed by a prune.
  void store(const CertKey& key, const FetchedMaterial& kept, Instant now);

  OnlineCacheData snapshot();

 private:
  std::mutex mutex_;
  OnlineCacheData data_;
};

}  // namespace dravik_qes_core::verify::online
