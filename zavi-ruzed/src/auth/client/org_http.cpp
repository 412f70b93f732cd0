/*
 * Builds a separate HTTP client, owned by the caller, with the account client's user agent but
 * share_connections left at its default; a build failure becomes OrgClientUnavailable and its
 * cause is dropped.
 */
#include "auth/client/org_http.h"

#include "auth/client/http_auth_client.h"

namespace dravik_zozo_derez::auth::client {

std::expected<dravik_qes_core::net::HttpClient, OrgClientUnavailable> org_http_client(
    const std::optional<std::string>& ca_file, std::chrono::milliseconds timeout) {
  dravik_qes_core::net::ClientSettings settings;
  settings.user_agent = auth_user_agent();
  settings.timeout = timeout;
  settings.ca_file = ca_file;
  auto client = dravik_qes_core::net::HttpClient::create(std::move(settings));
  if (!client) return std::unexpected(OrgClientUnavailable{});
  return std::move(*client);
}

}  // namespace dravik_zozo_derez::auth::client
