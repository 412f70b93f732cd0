/*
 * Fills the policy's four rules with their production implementations. Each rule is a separate
 * replaceable member, so a caller can take this policy, exchange one of them and keep the others.
 */
#include "verify_online/fetch_policy.h"

#include "revocation/known_ca.h"

namespace dravik_zozo_derez::verify_online {

FetchPolicy production_fetch_policy() {
  FetchPolicy policy;
  policy.url_rule = [](std::string_view text) { return dravik_qes_core::url::probe_url_check(text); };
  policy.host_listed = [](std::string_view host) { return dravik_sistem_kontrol::revocation::is_known_ca_host(host); };
  policy.resolver = std::make_shared<dravik_sistem_kontrol::real::net::SystemResolver>();
  policy.address_rule = [](std::span<const sockaddr_storage> addresses) {
    return dravik_qes_core::url::non_public_address(addresses);
  };
  return policy;
}

}  // namespace dravik_zozo_derez::verify_online
