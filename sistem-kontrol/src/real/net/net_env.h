// The network provider of a real run: bounded lookups, TCP connection tests and HTTP GET and HEAD probes,
// every one under the fence's address rule and within its time limit, every failure a NetError.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/pinned_exchange.h"
#include "real/check_env.h"
#include "real/net/fence.h"
#include "real/net/resolver.h"

namespace dravik_sistem_kontrol::real::net {

inline constexpr std::string_view kProbeUserAgent = "dravik-sistem-kontrol";
inline constexpr std::string_view kBudgetSpentText = "süre bütçesi doldu";
inline constexpr std::chrono::seconds kDnsWait{5};
inline constexpr std::chrono::seconds kProbeLimit{5};
inline constexpr std::size_t kMaxRedirects = 5;

// A TCP connection to `address` within `limit`, closed at once. Timeout when the limit passed, Connect
// for any other failure; the text is the system's description.
std::expected<void, NetError> connect_with_timeout(const sockaddr_storage& address, std::chrono::nanoseconds limit);

// The reply of an answered exchange: status, first Date and first Content-Type.
HttpReply http_reply_from(const dravik_qes_core::net::ExchangeHead& head);

class RealNetEnv final : public NetEnv {
 public:
  RealNetEnv(std::shared_ptr<const Resolver> resolver, std::chrono::nanoseconds probe_limit, ProbeFence fence)
      : resolver_(std::move(resolver)), probe_limit_(probe_limit), fence_(std::move(fence)) {}

  std::expected<std::vector<SocketAddress>, NetError> resolve_host(const std::string& host,
                                                                   std::uint16_t port) const override;
  std::expected<void, NetError> connect_addr(const SocketAddress& address) const override;
  std::expected<HttpReply, NetError> http_get(const std::string& url) const override;
  std::expected<HttpReply, NetError> http_head(const std::string& url) const override;
  std::expected<HttpReply, NetError> http_head_within(const std::string& url,
                                                      std::chrono::nanoseconds budget) const override;
  std::expected<void, NetError> tcp_reach(const std::string& host, std::uint16_t port) const override;

  // GET or HEAD of `url` within the smaller of `budget` and the probe limit; redirects (at most 5, http
  // and https only) are walked here, each hop's name resolved and vetted before anything connects to it.
  std::expected<HttpReply, NetError> http_probe(const std::string& method, const std::string& url,
                                                std::chrono::nanoseconds budget) const;

 private:
  std::shared_ptr<const Resolver> resolver_;
  std::chrono::nanoseconds probe_limit_;
  ProbeFence fence_;
};

// The system's resolver behind a 5-second wait, a 5-second probe limit, and `fence`.
std::unique_ptr<RealNetEnv> real_net_env(ProbeFence fence);

}  // namespace dravik_sistem_kontrol::real::net
