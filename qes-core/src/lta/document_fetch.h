// Fetches on behalf of certificates taken from a document (earlier signers' timestamp tokens): such a file picks
// the hosts this machine calls, so they go only to names whose every address is public, pinned to those addresses.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "pades/revocation_fetch.h"

namespace dravik_qes_core::lta {

// Whose addresses a document's certificates may send fetches to. Only tests choose `AnyForTests`, to reach their
// peers on 127.0.0.1; the names are still resolved and pinned as for public hosts.
enum class DocumentHosts : std::uint8_t { PublicOnly = 0, AnyForTests = 1 };

// The addresses of an http or https URL's host, for its effective port; an English refusal text otherwise.
struct ResolvedTarget {
  std::string host;  // as libcurl names it ("[::1]" for IPv6 literals)
  std::uint16_t port = 0;
  std::vector<sockaddr_storage> addresses;  // each with the port
  std::string url;                           // the parsed URL as it serialises: the text libcurl is handed
};
std::expected<ResolvedTarget, std::string> resolve_fetch_target(std::string_view url);

// libcurl's resolve entry "host:port:addr[,addr...]" that pins the name to exactly these addresses.
std::expected<std::string, std::string> pinned_resolve_entry(const ResolvedTarget& target);

// The client chooser for revocation_collect: per URL, the parsed URL's serialised text and a client with
// `fetcher`'s settings pinned to the vetted addresses, which opens sockets to those addresses only, with no proxy
// and no redirects (either would connect to an address never vetted); nothing when the host is neither a domain
// name nor an address literal, the name does not resolve or, under `PublicOnly`, any address is not public
// unicast.
pades::FetchClientFor document_client_for(const net::HttpClient& fetcher, DocumentHosts hosts);

}  // namespace dravik_qes_core::lta
