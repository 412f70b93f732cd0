/*
 * Turns a URL into a client that can reach only the addresses checked for it. The host is looked
 * up once, in resolve_fetch_target; document_client_for then vets that list, pinned_resolve_entry
 * writes it as libcurl's resolve entry, and the same list becomes the client's allowed addresses.
 * Since check and connection share one lookup, a name that resolves differently a moment later
 * changes nothing. A failure at any step is logged and gives an empty route.
 */
#include "lta/document_fetch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "logging/log.h"
#include "url/probe_policy.h"
#include "url/whatwg_url.h"

namespace dravik_qes_core::lta {
namespace {

constexpr std::string_view kTarget = "dravik_qes_core::lta::document_fetch";

// "1.2.3.4" or "[2001:db8::1]", as libcurl's resolve list writes addresses.
std::optional<std::string> address_text(const sockaddr_storage& s) {
  // INET6_ADDRSTRLEN covers the longest text of either family with its terminating null, so one
  // buffer serves both branches.
  char buf[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
    if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) == nullptr) return std::nullopt;
    return std::string(buf);
  }
  if (s.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf) == nullptr) return std::nullopt;
    return "[" + std::string(buf) + "]";
  }
  // Another address family has no text here, and pinned_resolve_entry then refuses the whole
  // target rather than dropping that one address.
  return std::nullopt;
}

}  // namespace

std::expected<ResolvedTarget, std::string> resolve_fetch_target(std::string_view text) {
  auto parsed = url::parse_url(text);
  if (!parsed) return std::unexpected("document_fetch: URL does not parse: " + parsed.error().message);
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected("document_fetch: not an http or https URL");
  }
  if (!parsed->host || parsed->host->empty()) return std::unexpected("document_fetch: URL names no host");
  // Only a DNS name or an address literal reaches the resolver and libcurl's resolve list (where a leading "-"
  // would turn the pin into a removal).
  const bool literal = parsed->host_kind == url::HostKind::Ipv4 || parsed->host_kind == url::HostKind::Ipv6;
  if (!literal && !(parsed->host_kind == url::HostKind::Domain && url::is_domain_name(*parsed->host))) {
    return std::unexpected("document_fetch: the URL's host is neither a domain name nor an address");
  }
  const auto port = parsed->port ? parsed->port : url::default_port(parsed->scheme);
  if (!port) return std::unexpected("document_fetch: URL has no port");
  std::string name = *parsed->host;
  // getaddrinfo wants an IPv6 literal without brackets, so "[::1]" is looked up as "::1", while
  // out.host keeps the bracketed form that the resolve entry needs.
  if (parsed->host_kind == url::HostKind::Ipv6 && name.size() >= 2) name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  // Both families are asked for, so the vetting sees IPv4 and IPv6 addresses alike; naming one
  // socket type avoids the same address coming back once per type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // With the port given as the service, getaddrinfo fills it into each sockaddr, and so the
  // allowed addresses carry it too.
  const std::string service = std::to_string(*port);
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0) {
    return std::unexpected("document_fetch: " + *parsed->host + " does not resolve");
  }
  // Takes over the list only after a successful lookup and frees it on each return below; the
  // addresses are copied out before that.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  ResolvedTarget out{*parsed->host, *port, {}, parsed->href()};
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // The length bound is what keeps the memcpy below inside `s`.
    if (a->ai_addr == nullptr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    out.addresses.push_back(s);
  }
  if (out.addresses.empty()) return std::unexpected("document_fetch: " + *parsed->host + " has no address");
  return out;
}

// A literal host shows both uses of brackets: "[::1]" on port 443 gives "[::1]:443:[::1]". The
// address list must not be empty, or the entry would end at its second colon; resolve_fetch_target
// refuses that case.
std::expected<std::string, std::string> pinned_resolve_entry(const ResolvedTarget& target) {
  std::string entry = target.host + ":" + std::to_string(target.port) + ":";
  for (std::size_t i = 0; i < target.addresses.size(); ++i) {
    auto text = address_text(target.addresses[i]);
    if (!text) return std::unexpected("document_fetch: an address of " + target.host + " cannot be written");
    if (i > 0) entry += ",";
    entry += *text;
  }
  return entry;
}

// The returned function holds `fetcher` by reference, so the fetcher must outlive it. Each call
// resolves its URL afresh and builds a client for that one URL.
pades::FetchClientFor document_client_for(const net::HttpClient& fetcher, DocumentHosts hosts) {
  return [&fetcher, hosts](std::string_view url) -> pades::FetchRoute {
    auto target = resolve_fetch_target(url);
    if (!target) {
      logging::warn(kTarget, "{}", target.error());
      return {};
    }
    if (hosts == DocumentHosts::PublicOnly) {
      if (auto refusal = url::non_public_address(target->addresses)) {
        logging::warn(kTarget, "document_fetch: {} not fetched: {}", target->host, *refusal);
        return {};
      }
    }
    auto entry = pinned_resolve_entry(*target);
    if (!entry) {
      logging::warn(kTarget, "{}", entry.error());
      return {};
    }
    // A local copy is changed, so the fetcher keeps its own settings for its other users.
    net::ClientSettings settings = fetcher.settings();
    settings.pinned_addresses = {std::move(*entry)};
    // Whatever libcurl makes of the URL, a connection opens only to the vetted addresses.
    settings.allowed_addresses = target->addresses;
    settings.proxy = "";
    settings.follow_redirects = false;
    settings.share_connections = false;
    auto client = net::HttpClient::create(std::move(settings));
    if (!client) {
      logging::warn(kTarget, "document_fetch: client not built: {}", client.error().message);
      return {};
    }
    // The serialised URL goes out instead of the caller's text, so that libcurl reads the same
    // host that was resolved above.
    return {std::make_shared<const net::HttpClient>(std::move(*client)), std::move(target->url)};
  };
}

}  // namespace dravik_qes_core::lta
