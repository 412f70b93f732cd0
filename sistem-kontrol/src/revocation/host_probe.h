// Whether the revocation servers of the certificate authorities answer: one HEAD request to the root of
// each host, four hosts at a time on threads of their own, all within one budget of 20 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "real/check_env.h"
#include "revocation/cert_hosts.h"

namespace dravik_sistem_kontrol::revocation {

inline constexpr std::string_view kLogTarget = "dravik_sistem_kontrol::revocation";
inline constexpr std::string_view kNotKnownWarning = "iptal host'u bilinen bir ESHS alan adı değil, yoklanmadı";
inline constexpr std::string_view kNotPublicWarning = "iptal host'u genel olmayan adrese çözülüyor, yoklanmadı";
inline constexpr std::chrono::seconds kProbeBudget{20};
inline constexpr std::size_t kCertHostCap = 8;
inline constexpr std::size_t kChunkSize = 4;

enum class HostProbeStatus : std::uint8_t { Reached = 0, Unreachable = 1, NotProbed = 2 };

// The monotonic clock the budget is counted on; tests hand in one of their own.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// One HEAD of "http://{host}/" within `budget`: any reply is Reached, a refused address NotProbed (warning),
// any other failure Unreachable; a host that is no public name under a known domain is NotProbed (warning).
HostProbeStatus probe_one_revocation_host(const real::NetEnv& net, const std::string& host,
                                          std::chrono::nanoseconds budget);

// `hosts` empty: the fallback list, in stored order. Otherwise the hosts deduplicated, the first 8 kept
// (the rest counted as skipped) and sorted by bytes. Chunks of 4 start while less than 20 s have passed;
// a chunk that cannot start is counted as skipped (certificate hosts) or dropped (fallback list). A probe
// thread that cannot start or fails abnormally counts its host Unreachable.
real::RevocationProbe revocation_host_probe(const std::vector<std::string>& hosts, const real::NetEnv& net,
                                            const MonotonicNow& now = std::chrono::steady_clock::now);

// The certificates' known hosts when there are any; nothing when they name only unknown hosts; the
// fallback list when they name none. `unrecognised_hosts` counts the unknown ones.
real::RevocationProbe probe_revocation_hosts(const RevocationHosts& hosts, const real::NetEnv& net);

}  // namespace dravik_sistem_kontrol::revocation
