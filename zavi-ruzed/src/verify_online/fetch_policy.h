// The address rules of the parent's revocation fetcher: which URLs, which hosts and which resolved addresses
// it may contact, and how it resolves a name. Production uses the system check's probing rules, the built-in
// list of certificate-authority domains and the system resolver; tests swap single rules to reach loopback.
#pragma once

#include <sys/socket.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "real/net/resolver.h"
#include "url/probe_policy.h"

namespace dravik_zozo_derez::verify_online {

struct FetchPolicy {
  // Accepts an address with its effective port, or refuses it with a reason.
  std::function<std::expected<dravik_qes_core::url::ProbeTarget, std::string>(std::string_view)> url_rule;
  // True when the host belongs to a certificate authority the program may contact.
  std::function<bool(std::string_view host)> host_listed;
  // Resolves "host:port"; every lookup runs on a thread of its own that the fetcher does not wait for
  // beyond the fetch's time-out.
  std::shared_ptr<const dravik_sistem_kontrol::real::net::Resolver> resolver;
  // Nothing when every resolved address may be contacted; otherwise why not.
  std::function<std::optional<std::string>(std::span<const sockaddr_storage>)> address_rule;
};

// probe_url_check, is_known_ca_host, the system resolver and non_public_address.
FetchPolicy production_fetch_policy();

}  // namespace dravik_zozo_derez::verify_online
