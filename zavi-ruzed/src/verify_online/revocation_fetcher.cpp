/*
 * Fetches one OCSP answer or CRL over HTTP for a given address. The checks run from cheap to
 * costly: the URL rule, the host list, the name lookup and then the rule for the resolved
 * addresses, all before a connection is opened. The addresses that pass are pinned for the client,
 * so the connection goes to what was checked. Lookup and transfer share one time budget, measured
 * from the start of the call.
 */
#include "verify_online/revocation_fetcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "logging/log.h"
#include "net/connect_failure.h"
#include "net/http_client.h"

namespace dravik_zozo_derez::verify_online {
namespace {

namespace net = dravik_qes_core::net;
namespace logging = dravik_qes_core::logging;
namespace rnet = dravik_sistem_kontrol::real::net;
using Clock = std::chrono::steady_clock;

// The address alone, as libcurl's pin list writes it ("192.0.2.1", "[2001:db8::1]").
std::optional<std::string> pin_address_text(const sockaddr_storage& address) {
  // INET6_ADDRSTRLEN covers the longer of the two address forms and its terminating zero, so one
  // buffer serves both families.
  char buf[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (!inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (!inet_ntop(AF_INET6, &v6.sin6_addr, buf, sizeof buf)) return std::nullopt;
    return "[" + std::string(buf) + "]";
  }
  return std::nullopt;
}

// Logs the failure with its host and wraps it for the caller. It also serves failures just before
// the request goes out, such as an address that cannot be written as text or a client that cannot
// be created.
std::unexpected<FetchFailure> failed_after_send(FetchFailure failure, const std::string& host) {
  logging::warn(kFetchLogTarget, "dogrulama iptal sorgusu: {} host={}",
                dravik_qes_core::verify::online::fetch_failure_name(failure), host);
  return std::unexpected(failure);
}

}  // namespace

std::expected<std::string, FetchFailure> online_fetch_for_child(const FetchPolicy& policy, std::string_view address,
                                                                std::optional<std::string_view> ocsp_request,
                                                                std::chrono::milliseconds timeout) {
  const Clock::time_point start = Clock::now();
  auto target = policy.url_rule(address);
  if (!target) {
    logging::warn(kFetchLogTarget, "dogrulama iptal sorgusu: HOST_NOT_ALLOWED (adres bicimi)");
    return std::unexpected(FetchFailure::HostNotAllowed);
  }
  const std::string host = target->url.host.value_or("");
  // A URL without a host becomes an empty string above and is refused here without asking the
  // list.
  if (host.empty() || !policy.host_listed(host)) {
    logging::warn(kFetchLogTarget, "dogrulama iptal sorgusu: HOST_NOT_ALLOWED (liste disi)");
    return std::unexpected(FetchFailure::HostNotAllowed);
  }
  const std::uint16_t port = target->port != 0 ? target->port : 80;

  // The lookup runs on a thread of its own; a late answer is dropped with that thread.
  const rnet::TimedResolver timed(policy.resolver, std::max(timeout, std::chrono::milliseconds(1)));
  // The limit is raised to at least 1 ms, so a zero or negative timeout still gives the resolver a
  // positive one; the comparison with the original timeout further down then ends such a fetch as
  // NoResponse.
  auto resolved = timed.resolve(host + ":" + std::to_string(port), std::max(timeout, std::chrono::milliseconds(1)));
  if (!resolved) {
    // A lookup that ran out of time counts as NoResponse; any other lookup error, like an empty
    // address list below, counts as Offline.
    return std::unexpected(resolved.error().kind == rnet::ResolveError::Kind::TimedOut ? FetchFailure::NoResponse
                                                                                      : FetchFailure::Offline);
  }
  if (resolved->empty()) return std::unexpected(FetchFailure::Offline);
  // The rule returns a reason when it objects, so a value here means refusal. The whole list is
  // judged at once: the fetch does not go on with only the acceptable addresses.
  if (policy.address_rule(*resolved)) {
    logging::warn(kFetchLogTarget, "dogrulama iptal sorgusu: HOST_NOT_ALLOWED (ozel adres) host={}", host);
    return std::unexpected(FetchFailure::HostNotAllowed);
  }

  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // This also keeps the client's remaining time above zero: with a timeout of 5000 ms and 1200 ms
  // spent on the lookup, the transfer gets 3800 ms.
  if (spent >= timeout) {
    logging::warn(kFetchLogTarget, "dogrulama iptal sorgusu: NO_RESPONSE host={}", host);
    return std::unexpected(FetchFailure::NoResponse);
  }

  // Only the vetted addresses may be connected to: libcurl never resolves the name itself.
  std::string pin = host + ":" + std::to_string(port) + ":";
  bool first = true;
  for (const sockaddr_storage& a : *resolved) {
    auto text = pin_address_text(a);
    if (!text) return failed_after_send(FetchFailure::NoResponse, host);
    pin += (first ? "" : ",") + *text;
    first = false;
  }
  const bool is_ocsp = ocsp_request.has_value();
  net::ClientSettings settings;
  settings.user_agent = std::string(kFetchUserAgent);
  settings.timeout = timeout - spent;
  settings.protocols = "http,https";
  settings.body_cap = is_ocsp ? kOcspBodyLimit : kCrlBodyLimit;
  settings.refuse_declared_over_cap = true;
  settings.pinned_addresses = {pin};
  // A redirect could name a host that passed none of the checks above. A 3xx answer therefore ends
  // as BadResponse at the status test below.
  settings.follow_redirects = false;
  settings.proxy = std::string();  // no proxy of any kind, the environment's included: it would bypass the pin
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) return failed_after_send(FetchFailure::NoResponse, host);

  net::Request request;
  request.url = target->url.href();
  if (is_ocsp) {
    request.method = "POST";
    request.headers = {{"Content-Type", "application/ocsp-request"}, {"Accept", "application/ocsp-response"}};
    request.body = std::string(*ocsp_request);
  } else {
    request.method = "GET";
  }
  auto response = client->send(request);
  if (!response) {
    const bool offline = net::is_connect_failure(response.error());
    return failed_after_send(offline ? FetchFailure::Offline : FetchFailure::NoResponse, host);
  }
  if (response->status < 200 || response->status > 299) return failed_after_send(FetchFailure::BadResponse, host);
  auto body = net::read_body_capped(*response);
  if (!body) {
    // A body over the cap is an answer that cannot be used, hence BadResponse; any other read
    // error means the answer did not arrive whole, hence NoResponse.
    return failed_after_send(body.error() == net::BodyError::TooLarge ? FetchFailure::BadResponse
                                                                     : FetchFailure::NoResponse,
                             host);
  }
  return std::move(*body);
}

std::expected<std::string, FetchFailure> ParentRevocationFetcher::fetch_ocsp(std::string_view address,
                                                                             std::string_view der_request,
                                                                             std::chrono::milliseconds timeout) {
  // The presence of the request selects the POST, so even an empty der_request is posted; only
  // nullopt, as in fetch_crl, leads to a GET.
  return online_fetch_for_child(policy_, address, der_request, timeout);
}

std::expected<std::string, FetchFailure> ParentRevocationFetcher::fetch_crl(std::string_view address,
                                                                            std::chrono::milliseconds timeout) {
  return online_fetch_for_child(policy_, address, std::nullopt, timeout);
}

}  // namespace dravik_zozo_derez::verify_online
