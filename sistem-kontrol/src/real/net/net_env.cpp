/*
 * Carries out the network checks with plain TCP connects and HTTP exchanges, each held to a time
 * limit. Host names pass through guarded_resolve together with the fence, and the connection then
 * goes to the addresses it returned. The HTTP methods share http_probe, which follows redirects
 * itself so that every hop is resolved anew under one deadline. The fence's port map is applied
 * only when connecting, and failures are returned as NetError values.
 */
#include "real/net/net_env.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "real/net/failure_kind.h"
#include "url/probe_policy.h"
#include "url/whatwg_url.h"
#include "util/os_error.h"

namespace dravik_sistem_kontrol::real::net {

namespace {

using Clock = std::chrono::steady_clock;
using dravik_qes_core::url::Url;

// Every error except ETIMEDOUT becomes Connect, including a failure to create the socket.
NetError os_failure(int err) {
  return NetError{err == ETIMEDOUT ? NetError::Kind::Timeout : NetError::Kind::Connect,
                  dravik_qes_core::util::os_error_description(err)};
}

// Clamped at zero, so a passed deadline never yields a negative wait.
std::chrono::nanoseconds left_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  return left > Clock::duration::zero() ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                                        : std::chrono::nanoseconds::zero();
}

// The client's time-out flag and an ETIMEDOUT errno can both add an entry; is_timeout_chain needs
// only one. An errno of 0 adds nothing.
std::vector<IoCause> causes_of(const dravik_qes_core::net::ExchangeFailure& f) {
  std::vector<IoCause> causes;
  if (f.timed_out) causes.push_back(IoCause::TimedOut);
  if (f.os_errno == ETIMEDOUT) causes.push_back(IoCause::TimedOut);
  else if (f.os_errno == EAGAIN || f.os_errno == EWOULDBLOCK) causes.push_back(IoCause::WouldBlock);
  else if (f.os_errno != 0) causes.push_back(IoCause::Other);
  return causes;
}

NetError other(std::string text) { return NetError{NetError::Kind::Other, std::move(text)}; }

}  // namespace

std::expected<void, NetError> connect_with_timeout(const sockaddr_storage& address, std::chrono::nanoseconds limit) {
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_failure(errno));
  // Closes the descriptor on every return, success included: the connection is only tried, never
  // used.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const socklen_t len = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), len) == 0) return {};
  // On a non-blocking socket EINPROGRESS means the attempt is still running; any other error is
  // final.
  if (errno != EINPROGRESS) return std::unexpected(os_failure(errno));
  // The cap keeps a huge limit, such as the largest nanosecond count, from overflowing the time
  // point.
  const auto deadline = Clock::now() + std::min<std::chrono::nanoseconds>(limit, std::chrono::hours(24));
  for (;;) {
    // Rounds up, so 0.4 ms left becomes a 1 ms wait. Rounding down would give 0 and report a
    // time-out before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(left_until(deadline)).count();
    if (left <= 0) return std::unexpected(os_failure(ETIMEDOUT));
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    // A signal restarts the wait with the time that remains, so interruptions do not extend the
    // limit.
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return std::unexpected(os_failure(errno));
    if (rc == 0) continue;  // the deadline test above ends the wait
    // Writability only says that the attempt has ended. SO_ERROR holds its result, for example
    // ECONNREFUSED for a closed port.
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return std::unexpected(os_failure(errno));
    if (err != 0) return std::unexpected(os_failure(err));
    return {};
  }
}

HttpReply http_reply_from(const dravik_qes_core::net::ExchangeHead& head) {
  return HttpReply{head.status, head.date, head.content_type};
}

std::expected<std::vector<SocketAddress>, NetError> RealNetEnv::resolve_host(const std::string& host,
                                                                             std::uint16_t port) const {
  // The port map is left out here because connect_addr applies it; mapping in both places could
  // translate a port twice.
  auto found = guarded_resolve(*resolver_, fence_, host + ":" + std::to_string(port), kDnsWait);
  if (!found) return std::unexpected(resolve_error_to_net(found.error()));
  std::vector<SocketAddress> out;
  for (const auto& a : *found) out.push_back(socket_address_text(a));
  return out;
}

std::expected<void, NetError> RealNetEnv::connect_addr(const SocketAddress& address) const {
  const auto parsed = parse_socket_address(address.text);
  if (!parsed) return std::unexpected(NetError{NetError::Kind::Connect, "probe: not a socket address"});
  // The address arrives as text and has not been through guarded_resolve in this call, so the rule
  // is run on it here as a list of one. A fence without a rule falls back to non_public_address.
  const sockaddr_storage one[] = {*parsed};
  const std::optional<std::string> refusal =
      fence_.address_rule ? fence_.address_rule(one) : dravik_qes_core::url::non_public_address(one);
  if (refusal) return std::unexpected(NetError{NetError::Kind::Blocked, *refusal});
  const auto port = static_cast<std::uint16_t>(ntohs(parsed->ss_family == AF_INET
                                                         ? reinterpret_cast<const sockaddr_in&>(*parsed).sin_port
                                                         : reinterpret_cast<const sockaddr_in6&>(*parsed).sin6_port));
  return connect_with_timeout(with_port(*parsed, fence_.connect_port(port)), probe_limit_);
}

std::expected<void, NetError> RealNetEnv::tcp_reach(const std::string& host, std::uint16_t port) const {
  auto found = guarded_resolve(*resolver_, fence_, host + ":" + std::to_string(port), kDnsWait);
  if (!found) return std::unexpected(resolve_error_to_net(found.error()));
  // Returned only when the list is empty; otherwise the error of the last address tried replaces
  // it.
  NetError last{NetError::Kind::Connect, "probe: no address to try"};
  std::size_t tried = 0;
  for (const auto& a : *found) {
    // At most three addresses are tried. With five in the list, the fourth ends the loop, so the
    // connects take at most three times probe_limit_.
    if (tried++ == 3) break;
    auto ok = connect_with_timeout(with_port(a, fence_.connect_port(port)), probe_limit_);
    if (ok) return {};
    last = ok.error();
  }
  return std::unexpected(last);
}

std::expected<HttpReply, NetError> RealNetEnv::http_get(const std::string& url) const {
  return http_probe("GET", url, probe_limit_);
}

std::expected<HttpReply, NetError> RealNetEnv::http_head(const std::string& url) const {
  return http_probe("HEAD", url, probe_limit_);
}

std::expected<HttpReply, NetError> RealNetEnv::http_head_within(const std::string& url,
                                                                std::chrono::nanoseconds budget) const {
  return http_probe("HEAD", url, budget);
}

std::expected<HttpReply, NetError> RealNetEnv::http_probe(const std::string& method, const std::string& url,
                                                          std::chrono::nanoseconds budget) const {
  auto checked = dravik_qes_core::url::probe_url_check(url);
  if (!checked) return std::unexpected(NetError{NetError::Kind::Blocked, checked.error()});
  // A caller's budget can shorten the probe but not stretch it past probe_limit_. Zero or less
  // answers Timeout without a lookup.
  const auto limit = std::min(budget, probe_limit_);
  if (limit <= std::chrono::nanoseconds::zero()) {
    return std::unexpected(NetError{NetError::Kind::Timeout, std::string(kBudgetSpentText)});
  }
  // The limit covers the whole probe: every lookup and every hop.
  const auto deadline = Clock::now() + limit;
  Url current = std::move(checked->url);
  std::uint16_t port = checked->port;
  for (std::size_t hop = 0;; ++hop) {
    const std::string host = current.host.value_or("");
    // Runs again for each hop, so a redirect to another host meets the fence too. The lookup gets
    // the smaller of kDnsWait and the time left.
    auto found = guarded_resolve(*resolver_, fence_, host + ":" + std::to_string(port),
                                 std::min<std::chrono::nanoseconds>(kDnsWait, left_until(deadline)));
    if (!found) return std::unexpected(resolve_error_to_net(found.error()));
    // Rounds down, so 0.7 ms left counts as run out and the exchange is never given a zero
    // timeout.
    const auto left = std::chrono::floor<std::chrono::milliseconds>(left_until(deadline));
    if (left <= std::chrono::milliseconds::zero()) {
      return std::unexpected(NetError{NetError::Kind::Timeout, "probe: the request limit ran out (timed out)"});
    }
    dravik_qes_core::net::PinnedExchange exchange;
    exchange.method = method;
    exchange.url = current.href();
    exchange.host = host;
    exchange.port = port;
    // Only the addresses carry the mapped port; the URL and exchange.port keep the probed one.
    for (const auto& a : *found) exchange.addresses.push_back(with_port(a, fence_.connect_port(port)));
    exchange.user_agent = std::string(kProbeUserAgent);
    exchange.timeout = left;
    exchange.connect_timeout = std::chrono::seconds(30);
    // No roots at all trusts nothing: every TLS probe then fails, never falls back to the system's store.
    exchange.ca_pem = fence_.trust_pem ? fence_.trust_pem : std::make_shared<const std::string>();
    auto head = dravik_qes_core::net::exchange_head(exchange);
    if (!head) {
      const auto& f = head.error();
      // Handled before classify_client_failure, so a refused address is Blocked whatever the
      // client's text says.
      if (f.address_refused) {
        return std::unexpected(NetError{NetError::Kind::Blocked, "sk-blocked: izin verilmeyen adres"});
      }
      return std::unexpected(classify_client_failure(ClientFailure{f.text, f.resolve_failed, f.connect_failed,
                                                                   causes_of(f)}));
    }
    // A head without a redirect target ends the chain whatever its status, which is passed on for
    // the caller to judge.
    if (!head->redirect_url) return http_reply_from(*head);
    // hop equals the number of redirects already followed. If kMaxRedirects were 5, a sixth
    // request could still be answered, but a redirect from it would fail.
    if (hop == kMaxRedirects) return std::unexpected(other("probe: too many redirects"));
    auto next = dravik_qes_core::url::parse_url(*head->redirect_url);
    if (!next) return std::unexpected(other("probe: the redirect target does not parse"));
    // Must stay ahead of the default_port call below, which relies on a scheme that has a default
    // port.
    if (next->scheme != "http" && next->scheme != "https") {
      return std::unexpected(other("probe: redirect to a scheme other than http or https"));
    }
    if (!next->host || next->host->empty()) return std::unexpected(other("probe: the redirect target has no host"));
    port = next->port.value_or(*dravik_qes_core::url::default_port(next->scheme));
    current = std::move(*next);
  }
}

// The system resolver is wrapped in a timed one. The fence is moved in, so the provider keeps its
// own rule, port map and share of the roots.
std::unique_ptr<RealNetEnv> real_net_env(ProbeFence fence) {
  auto resolver = std::make_shared<TimedResolver>(std::make_shared<SystemResolver>(), kDnsWait);
  return std::make_unique<RealNetEnv>(std::move(resolver), kProbeLimit, std::move(fence));
}

}  // namespace dravik_sistem_kontrol::real::net
