/*
 * Turns "host:port" texts into socket addresses and applies the address rule before a caller gets
 * them. A text that is already an address is parsed without a lookup; a name goes to getaddrinfo
 * and has its port written into each answer. Because getaddrinfo takes no time limit,
 * TimedResolver runs the inner resolver on a detached thread and waits on a Channel that both
 * sides share, while a process-wide counter caps the threads. guarded_resolve passes a resolver's
 * answer through the fence, and resolve_error_to_net turns a failure into the probes' error type.
 */
#include "real/net/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "url/probe_policy.h"
#include "util/os_error.h"

namespace dravik_sistem_kontrol::real::net {

namespace {

// Shared by all TimedResolver objects. A lookup whose caller has given up still counts until its
// thread ends, so 32 stuck lookups make further ones fail at once.
std::atomic<std::size_t> g_in_flight{0};

// Takes one to five digits and nothing else: "443" gives 443, while "65536", "443x" and "+443"
// give none. Port 0 is accepted. The length cap also keeps the value far from overflow.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The one-shot hand-over from a lookup thread to the caller that may have stopped waiting.
struct Channel {
  // Guards `result` and `ended`, which the lookup thread writes and the caller reads.
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::expected<AddressList, ResolveError>> result;
  // The wait's predicate. It is set under the lock together with `result`, so a lookup that ends
  // before the caller starts waiting is still seen and a spurious wake-up is not taken for an
  // answer.
  bool ended = false;
};

ResolveError timed_out() { return ResolveError{ResolveError::Kind::TimedOut, std::string(kDnsTimeoutText)}; }

}  // namespace

std::size_t lookups_in_flight() { return g_in_flight.load(); }

// The port is stored in network byte order. An address of another family comes back unchanged.
sockaddr_storage with_port(const sockaddr_storage& address, std::uint16_t port) {
  sockaddr_storage out = address;
  if (out.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(out).sin_port = htons(port);
  if (out.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(out).sin6_port = htons(port);
  return out;
}

// Whatever is not AF_INET is read as IPv6, so the caller must pass one of the two families. The
// brackets keep the port separable from the colons of an IPv6 address.
SocketAddress socket_address_text(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf);
    return SocketAddress{std::string(buf) + ":" + std::to_string(ntohs(v4.sin_port))};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
  inet_ntop(AF_INET6, &v6.sin6_addr, buf, sizeof buf);
  return SocketAddress{"[" + std::string(buf) + "]:" + std::to_string(ntohs(v6.sin6_port))};
}

// Splits at the last colon, so "[2001:db8::1]:443" gives the bracketed host and port 443. Without
// brackets the host is tried as IPv4 alone, hence "::1:443" gives none, as does a host name.
std::optional<sockaddr_storage> parse_socket_address(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = parse_port(std::string_view(text).substr(colon + 1));
  if (!port) return std::nullopt;
  std::string host = text.substr(0, colon);
  // Zeroed so that the fields not set below, such as the IPv6 scope and flow label, hold no
  // garbage.
  sockaddr_storage out{};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(*port);
    return out;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
  v4.sin_family = AF_INET;
  v4.sin_port = htons(*port);
  return out;
}

std::expected<AddressList, ResolveError> SystemResolver::resolve(const std::string& host_port,
                                                                 std::chrono::nanoseconds) const {
  // A literal needs no lookup, and a bracketed IPv6 host is not a form getaddrinfo accepts.
  if (auto literal = parse_socket_address(host_port)) return AddressList{*literal};
  const auto colon = host_port.rfind(':');
  const auto port = colon == std::string::npos ? std::nullopt : parse_port(std::string_view(host_port).substr(colon + 1));
  if (!port) return std::unexpected(ResolveError{ResolveError::Kind::Other, "resolve: invalid socket address"});
  const std::string host = host_port.substr(0, colon);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type, giving
  // duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // Saved before any string work can overwrite it; it has a meaning just for EAI_SYSTEM.
    const int err = errno;
    std::string text = rc == EAI_SYSTEM ? dravik_qes_core::util::os_error_description(err) : gai_strerror(rc);
    return std::unexpected(ResolveError{ResolveError::Kind::Other, "failed to lookup address information: " + text});
  }
  // The addresses are copied out because the system's list is freed below. The result can be empty
  // when no entry is IPv4 or IPv6.
  AddressList out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    sockaddr_storage a{};
    std::memcpy(&a, ai->ai_addr, std::min<std::size_t>(ai->ai_addrlen, sizeof a));
    out.push_back(with_port(a, *port));
  }
  ::freeaddrinfo(found);
  return out;
}

std::expected<AddressList, ResolveError> TimedResolver::resolve(const std::string& host_port,
                                                                std::chrono::nanoseconds wait) const {
  // Count first, so no more than the limit ever run at once.
  if (g_in_flight.fetch_add(1) >= kMaxLookupsInFlight) {
    // Gives back the slot just taken: with 32 running, fetch_add returns 32, the count goes to 33
    // and returns to 32 here.
    g_in_flight.fetch_sub(1);
    return std::unexpected(timed_out());
  }
  // Owned jointly by caller and thread, so a caller that times out can leave while the thread
  // still has a valid place to write.
  auto channel = std::make_shared<Channel>();
  try {
    std::thread([inner = inner_, text = host_port, channel]() mutable {
      {
        // An exception leaving a detached thread would terminate the process, so a standard one
        // becomes a time-out answer. The lookup runs before the lock is taken; otherwise the
        // caller could not get the mutex back to time out.
        auto result = [&]() -> std::expected<AddressList, ResolveError> {
          try {
            return inner->resolve(text, std::chrono::nanoseconds::max());
          } catch (const std::exception&) {
            return std::unexpected(timed_out());
          }
        }();
        std::lock_guard lock(channel->m);
        channel->result = std::move(result);
        channel->ended = true;
      }
      channel->cv.notify_all();
      // Everything the thread holds goes before it stops counting.
      inner.reset();
      channel.reset();
      g_in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::exception&) {
    // No thread was started, so its own decrement will not happen and the slot is returned here.
    g_in_flight.fetch_sub(1);
    return std::unexpected(timed_out());
  }
  // With a 5-second `dns_wait_` and a caller's wait of 2 seconds the limit is 2 seconds.
  const auto limit = std::min(dns_wait_, wait);
  std::unique_lock lock(channel->m);
  // A wait beyond a day is no wait a probe asks for; the clamp keeps the deadline arithmetic in range.
  const auto bounded = std::min<std::chrono::nanoseconds>(limit, std::chrono::hours(24));
  // wait_for returns the predicate's final value, so an answer that arrives right at the deadline
  // is still used.
  if (!channel->cv.wait_for(lock, bounded, [&] { return channel->ended; })) return std::unexpected(timed_out());
  if (!channel->result) return std::unexpected(timed_out());
  return std::move(*channel->result);
}

// A refusal discards the whole answer. On success the caller gets the very list that was checked
// and can connect to it without a second lookup, which might answer differently.
std::expected<AddressList, ResolveError> guarded_resolve(const Resolver& resolver, const ProbeFence& fence,
                                                         const std::string& host_port,
                                                         std::chrono::nanoseconds wait) {
  auto found = resolver.resolve(host_port, wait);
  if (!found) return std::unexpected(std::move(found.error()));
  // A rule set in the fence replaces the default public-address check; it is not added to it.
  const std::optional<std::string> refusal =
      fence.address_rule ? fence.address_rule(*found) : dravik_qes_core::url::non_public_address(*found);
  if (refusal) return std::unexpected(ResolveError{ResolveError::Kind::PermissionDenied, *refusal});
  return found;
}

// Decides by the text and ignores `kind`: a PermissionDenied error whose text lacks the marker
// becomes Dns. Keep the marker in the wording of refusals.
NetError resolve_error_to_net(const ResolveError& error) {
  const bool blocked = error.text.find(dravik_qes_core::url::kBlockedMarker) != std::string::npos;
  return NetError{blocked ? NetError::Kind::Blocked : NetError::Kind::Dns, error.text};
}

}  // namespace dravik_sistem_kontrol::real::net
