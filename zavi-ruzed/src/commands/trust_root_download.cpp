/*
 * Fetches a candidate root in one https request whose possible peers are settled before any
 * connection is made. trust_root_download_job resolves the host once, hands the whole address list
 * to the fence's rule, and then writes that same list into the client's pin, so the addresses
 * judged are the addresses contacted. The fence carries the rule, the port and the CA file.
 * Failures come back as Turkish text, and success as the raw body, which is not yet checked to be
 * a certificate.
 */
#include "commands/trust_root_download.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "commands/trust_root_preview.h"
#include "net/http_client.h"
#include "url/probe_policy.h"

namespace dravik_zozo_derez::commands {
namespace {

namespace net = dravik_qes_core::net;
namespace url = dravik_qes_core::url;

constexpr std::chrono::milliseconds kDownloadTimeout{20000};

// Gives nullopt when the lookup fails and may give an empty list when no entry is usable; the
// caller treats both as unreachable.
std::optional<std::vector<sockaddr_storage>> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list each address once per type, which would repeat it
  // in the pin.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  std::vector<sockaddr_storage> out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // A longer address would overrun the fixed-size copy below.
    if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    out.push_back(s);
  }
  return out;
}

// "1.2.3.4" or "[2001:db8::1]", as libcurl's resolve list writes addresses.
std::optional<std::string> address_text(const sockaddr_storage& s) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
    if (!::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  if (s.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
    if (!::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return std::nullopt;
    return "[" + std::string(buf) + "]";
  }
  return std::nullopt;
}

}  // namespace

DownloadFence real_download_fence() {
  return DownloadFence{.address_rule = [](std::span<const sockaddr_storage> a) { return url::non_public_address(a); },
                       .port = 443,
                       .ca_file = std::nullopt};
}

std::expected<std::vector<std::uint8_t>, std::string> trust_root_download_job(const url::Url& target,
                                                                            const DownloadFence& fence) {
  auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (!target.host || target.host->empty()) return fail(kUnreachableText);
  const std::string& host = *target.host;
  auto addresses = resolve(host, fence.port);
  if (!addresses || addresses->empty()) return fail(kUnreachableText);
  if (fence.address_rule(*addresses)) return fail(kPublicHttpsOnlyText);

  std::string pin = host + ":" + std::to_string(fence.port) + ":";
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    auto text = address_text((*addresses)[i]);
    // One address that cannot be written refuses the whole download, so the pin never holds just a
    // part of the vetted list.
    if (!text) return fail(kPublicHttpsOnlyText);
    if (i > 0) pin += ",";
    pin += *text;
  }
  net::ClientSettings settings;
  settings.timeout = kDownloadTimeout;
  settings.ca_file = fence.ca_file;
  settings.protocols = "https";
  settings.body_cap = kCandidateLimit;
  settings.pinned_addresses = {pin};
  settings.proxy = "";  // a proxy would connect on our behalf to an address we never vetted
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) return fail(kClientFailedText);

  url::Url request_url = target;
  // The fence's port replaces the one in the URL, because the pin applies to exactly this host and
  // port. 443 is left out as the https default.
  request_url.port = fence.port == 443 ? std::nullopt : std::optional<std::uint16_t>(fence.port);
  auto response = client->send(net::Request{.method = "GET", .url = request_url.href(), .headers = {}, .body = {}});
  if (!response) return fail(kUnreachableText);
  // A redirect status ends here too: 302 is refused just like 404.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Sunucu " + std::to_string(response->status) + " yanıtı verdi. Adresi kontrol edin.");
  }
  auto body = net::read_body_capped(*response);
  if (!body) return fail(body.error() == net::BodyError::TooLarge ? kTooLargeText : kDownloadIncompleteText);
  return std::vector<std::uint8_t>(body->begin(), body->end());
}

}  // namespace dravik_zozo_derez::commands
