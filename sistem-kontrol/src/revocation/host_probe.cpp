/*
 * Turns the certificates' host lists into HEAD requests and a tally of the answers.
 * probe_revocation_hosts picks the list, revocation_host_probe cuts it into chunks and runs
 * probe_one_revocation_host on one thread per host. The chunks share a single start time, so a
 * slow chunk leaves less budget for the next. Each thread writes its own slot, and the slots are
 * read after the join.
 */
#include "revocation/host_probe.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "logging/log.h"
#include "revocation/known_ca.h"
#include "url/probe_policy.h"

namespace dravik_sistem_kontrol::revocation {

namespace {

std::vector<std::string> unique_in_order(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& h : list) {
    // The comparison is exact, so two spellings that differ in case stay as two hosts and each
    // takes a place under the cap.
    if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  }
  return out;
}

}  // namespace

HostProbeStatus probe_one_revocation_host(const real::NetEnv& net, const std::string& host,
                                          std::chrono::nanoseconds budget) {
  if (!dravik_qes_core::url::is_public_domain_name(host) || !is_known_ca_host(host)) {
    dravik_qes_core::logging::warn(kLogTarget, "{}", kNotKnownWarning);
    return HostProbeStatus::NotProbed;
  }
  auto reply = net.http_head_within("http://" + host + "/", budget);
  if (reply) return HostProbeStatus::Reached;
  if (reply.error().kind == real::NetError::Kind::Blocked) {
    dravik_qes_core::logging::warn(kLogTarget, "{}", kNotPublicWarning);
    return HostProbeStatus::NotProbed;
  }
  return HostProbeStatus::Unreachable;
}

real::RevocationProbe revocation_host_probe(const std::vector<std::string>& hosts, const real::NetEnv& net,
                                            const MonotonicNow& now) {
  real::RevocationProbe result;
  const bool fallback = hosts.empty();
  std::vector<std::string> probing;
  if (fallback) {
    probing = unique_in_order(std::vector<std::string>(kFallbackRevocationHosts.begin(), kFallbackRevocationHosts.end()));
  } else {
    probing = unique_in_order(hosts);
    // Cut before sorting, so certificate order and not the alphabet decides which hosts stay: 11
    // distinct hosts leave the first 8 and add 3 to cert_skipped.
    if (probing.size() > kCertHostCap) {
      result.cert_skipped += probing.size() - kCertHostCap;
      probing.resize(kCertHostCap);
    }
    std::sort(probing.begin(), probing.end());
  }

  const auto start = now();
  std::vector<std::pair<std::string, HostProbeStatus>> collected;
  for (std::size_t first = 0; first < probing.size(); first += kChunkSize) {
    const std::size_t size = std::min(kChunkSize, probing.size() - first);
    // Whole seconds are compared, so a chunk still starts at 19.9 s (counted as 19) and not at 20
    // s. The loop goes on instead of breaking, so every later chunk is counted too.
    if (std::chrono::duration_cast<std::chrono::seconds>(now() - start).count() > 19) {
      if (!fallback) result.cert_skipped += size;
      continue;
    }
    // Sized before the first thread starts and not resized afterwards, because the threads hold
    // references into it.
    std::vector<std::optional<HostProbeStatus>> statuses(size);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < size; ++i) {
      const std::string& host = probing[first + i];
      auto& slot = statuses[i];
      auto work = [&net, &host, &slot, &now, start] {
        try {
          const auto spent = now() - start;
          const auto budget = spent >= kProbeBudget
                                  ? std::chrono::nanoseconds::zero()
                                  : std::chrono::duration_cast<std::chrono::nanoseconds>(kProbeBudget - spent);
          slot = probe_one_revocation_host(net, host, budget);
        } catch (...) {
          // A probe that fails abnormally must not end the program: its host is counted as not reached.
          slot = HostProbeStatus::Unreachable;
        }
      };
      // An exception leaving this loop would destroy joinable threads, which ends the program, so
      // a failed start is recorded in the slot instead.
      try {
        threads.emplace_back(work);
      } catch (const std::exception&) {
        slot = HostProbeStatus::Unreachable;
      }
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < size; ++i) {
      collected.emplace_back(probing[first + i], statuses[i].value_or(HostProbeStatus::Unreachable));
    }
  }

  std::uint64_t probed = 0;
  std::vector<std::string> unreachable;
  for (const auto& [host, status] : collected) {
    // An unreachable host counts here as well: two reached, one unreachable and one not probed
    // give probed 3 and one name in the list.
    if (status != HostProbeStatus::NotProbed) ++probed;
    if (status == HostProbeStatus::Unreachable) unreachable.push_back(host);
  }
  if (fallback) {
    result.fallback_probed = probed;
    result.fallback_unreachable = std::move(unreachable);
  } else {
    result.cert_probed = probed;
    result.cert_unreachable = std::move(unreachable);
  }
  return result;
}

real::RevocationProbe probe_revocation_hosts(const RevocationHosts& hosts, const real::NetEnv& net) {
  real::RevocationProbe result;
  if (!hosts.recognised.empty()) {
    result = revocation_host_probe(hosts.recognised, net);
  } else if (hosts.unrecognised.empty()) {
    result = revocation_host_probe({}, net);
  }
  result.unrecognised_hosts = hosts.unrecognised.size();
  return result;
}

}  // namespace dravik_sistem_kontrol::revocation
