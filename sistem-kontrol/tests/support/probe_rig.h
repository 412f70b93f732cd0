// Test rig of the network probes: made-up names resolved by the real getaddrinfo through libnss-wrapper
// (a hosts file of this process), the loopback fence, and resolvers that count, refuse or hang.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "real/net/fence.h"
#include "real/net/net_env.h"
#include "real/net/resolver.h"

namespace dravik_sistem_kontrol::real {
// Readable failure messages of the tests.
void PrintTo(const HttpReply& reply, std::ostream* os);
void PrintTo(const NetError& error, std::ostream* os);
}  // namespace dravik_sistem_kontrol::real

namespace probe_test {

namespace rnet = dravik_sistem_kontrol::real::net;

// The hosts file that libnss-wrapper reads for this process. Names not in it never reach getaddrinfo
// (see HostsOnlyResolver), so no lookup leaves the machine.
class HostsFile {
 public:
  static HostsFile& instance();
  // Maps `name` to the addresses given (in this order), replacing any earlier mapping of it; no address
  // removes the name.
  void map(const std::string& name, const std::vector<std::string>& addresses);
  bool has(const std::string& name) const;
  // Empty when libnss-wrapper is preloaded; otherwise why the names cannot resolve.
  static std::string preload_problem();

 private:
  HostsFile();
  void write() const;
  std::string path_;
  mutable std::mutex m_;
  std::vector<std::pair<std::string, std::vector<std::string>>> names_;
};

// The system's resolver for names of the hosts file and socket addresses; any other name fails at once
// with the system's words for an unknown name.
class HostsOnlyResolver final : public rnet::Resolver {
 public:
  std::expected<rnet::AddressList, rnet::ResolveError> resolve(const std::string& host_port,
                                                              std::chrono::nanoseconds wait) const override;
};

// Counts the lookups it is asked for and passes them on.
class CountingResolver final : public rnet::Resolver {
 public:
  explicit CountingResolver(std::shared_ptr<const rnet::Resolver> inner) : inner_(std::move(inner)) {}
  std::expected<rnet::AddressList, rnet::ResolveError> resolve(const std::string& host_port,
                                                              std::chrono::nanoseconds wait) const override;
  int lookups() const { return lookups_.load(); }

 private:
  std::shared_ptr<const rnet::Resolver> inner_;
  mutable std::atomic<int> lookups_{0};
};

// Answers no lookup until released (or 10 s have passed), then the loopback address.
class HangingResolver final : public rnet::Resolver {
 public:
  std::expected<rnet::AddressList, rnet::ResolveError> resolve(const std::string& host_port,
                                                              std::chrono::nanoseconds wait) const override;
  void release();

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool released_ = false;
};

// Admits lists of 127.0.0.0/8 addresses only; any other list gets the production rule's refusal, or the
// same refusal text when the production rule would admit it, so no test ever connects outside loopback.
rnet::ProbeFence loopback_fence(std::vector<std::pair<std::uint16_t, std::uint16_t>> port_map, std::string ca_pem);

// The production fence's address rule and trust roots, with a port map (for tests whose peers must not
// be reached: the rule refuses them before any connection).
rnet::ProbeFence production_fence_with(std::vector<std::pair<std::uint16_t, std::uint16_t>> port_map);

// A network provider over the resolver `inner` (the hosts file's by default), with the real limits.
std::unique_ptr<rnet::RealNetEnv> make_net(rnet::ProbeFence fence,
                                           std::shared_ptr<const rnet::Resolver> inner = nullptr);

// Waits (at most 30 s) until no lookup thread of this process runs any more, so the leak check at exit
// sees none; false if one still runs.
bool lookups_settled();

}  // namespace probe_test
