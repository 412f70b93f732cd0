// Name resolution of the probes: the system's resolver, a bound on how long anyone waits for it (each
// lookup on a detached thread of its own), and the guard that applies the address rule to every answer.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "real/check_env.h"
#include "real/net/fence.h"

namespace dravik_sistem_kontrol::real::net {

using AddressList = std::vector<sockaddr_storage>;

// An I/O error of a lookup: its kind and its display text.
struct ResolveError {
  enum class Kind : std::uint8_t { TimedOut, PermissionDenied, Other };
  Kind kind = Kind::Other;
  std::string text;
};

inline constexpr std::string_view kDnsTimeoutText = "dns zaman aşımı";

// Given "host:port" (an IPv6 host in brackets), the addresses in the order found, each with the port.
// `wait` is the longest the caller is willing to wait; a resolver that cannot be bounded ignores it.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::expected<AddressList, ResolveError> resolve(const std::string& host_port,
                                                           std::chrono::nanoseconds wait) const = 0;
};

// The operating system's resolver; a text that already is a socket address yields that address.
class SystemResolver final : public Resolver {
 public:
  std::expected<AddressList, ResolveError> resolve(const std::string& host_port,
                                                   std::chrono::nanoseconds wait) const override;
};

// Runs `inner` on a new detached thread per lookup and waits for it at most the smaller of `dns_wait`
// and the caller's wait; after that the answer is "dns zaman aşımı" and the thread's result is dropped.
// At most kMaxLookupsInFlight lookup threads live in the process; over that, or when no thread can be
// started, the lookup answers "dns zaman aşımı" at once.
class TimedResolver final : public Resolver {
 public:
  TimedResolver(std::shared_ptr<const Resolver> inner, std::chrono::nanoseconds dns_wait)
      : inner_(std::move(inner)), dns_wait_(dns_wait) {}
  std::expected<AddressList, ResolveError> resolve(const std::string& host_port,
                                                   std::chrono::nanoseconds wait) const override;

 private:
  std::shared_ptr<const Resolver> inner_;
  std::chrono::nanoseconds dns_wait_;
};

inline constexpr std::size_t kMaxLookupsInFlight = 32;

// How many lookup threads of TimedResolver are still running in this process.
std::size_t lookups_in_flight();

// The resolver, then the fence's address rule on its answer: a refusal (an empty list included) is a
// permission-denied error whose text is the refusal text.
std::expected<AddressList, ResolveError> guarded_resolve(const Resolver& resolver, const ProbeFence& fence,
                                                         const std::string& host_port,
                                                         std::chrono::nanoseconds wait);

// `Blocked` when the text carries the refusal marker, else `Dns`; the text is kept.
NetError resolve_error_to_net(const ResolveError& error);

// "192.0.2.1:443" or "[2001:db8::1]:443".
SocketAddress socket_address_text(const sockaddr_storage& address);
// The reverse of socket_address_text; none for any other text.
std::optional<sockaddr_storage> parse_socket_address(const std::string& text);
// A copy of `address` with another port.
sockaddr_storage with_port(const sockaddr_storage& address, std::uint16_t port);

}  // namespace dravik_sistem_kontrol::real::net
