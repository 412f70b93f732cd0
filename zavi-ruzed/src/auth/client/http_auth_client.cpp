/*
 * Common ground of the account endpoints. An endpoint method has request assemble the URL, headers
 * and JSON, then awaits exchange, which sends on the blocking pool. A refusal by status still
 * counts as a completed exchange, so the endpoint must test is_success itself before it takes the
 * body with success_body.
 */
#include "auth/client/http_auth_client.h"

#include "auth/client/tokens.h"
#include "json/write.h"
#include "runtime/runtime.h"
#include "services/context.h"

namespace dravik_zozo_derez::auth::client {

namespace net = dravik_qes_core::net;

std::string auth_user_agent() { return std::string(app::kPackageName) + "/" + std::string(app::kVersion); }

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::optional<std::string> success_body(net::Response& response) {
  auto body = net::read_body_capped(response);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::expected<std::unique_ptr<HttpAuthClient>, std::string> HttpAuthClient::create(runtime::Runtime& rt,
                                                                                   ServerEndpoint endpoint,
                                                                                   std::chrono::milliseconds timeout) {
  net::ClientSettings settings;
  settings.user_agent = auth_user_agent();
  settings.timeout = timeout;
  settings.ca_file = endpoint.ca_file;
  settings.share_connections = true;
  auto http = net::HttpClient::create(std::move(settings));
  if (!http) return std::unexpected(std::string("failed to build auth HTTP client"));
  auto shared = std::make_shared<net::HttpClient>(std::move(*http));
  return std::unique_ptr<HttpAuthClient>(new HttpAuthClient(rt, std::move(endpoint), std::move(shared)));
}

std::optional<net::Request> HttpAuthClient::request(std::string_view method, std::string_view path,
                                                    const std::optional<std::string>& bearer,
                                                    const std::optional<dravik_qes_core::json::Value>& body) const {
  net::Request r;
  r.method = std::string(method);
  r.url = api_url(endpoint_.origin, path);
  if (bearer) r.headers.push_back({"Authorization", "Bearer " + *bearer});
  if (body) {
    auto text = dravik_qes_core::json::dump_compact(*body);
    // None travels on to exchange, which answers Network without sending anything.
    if (!text) return std::nullopt;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(*text);
  }
  return r;
}

asio::awaitable<std::expected<net::Response, AuthError>> HttpAuthClient::exchange(std::optional<net::Request> request) {
  if (!request) co_return std::unexpected(AuthError(auth_errors::Network{}));
  // The job owns the request and a share of the HTTP client and does not capture this, so a send
  // still running on the pool keeps what it uses even if the coroutine is destroyed.
  auto job = [http = http_, request = std::move(*request)] { return http->send(request); };
  auto outcome = co_await runtime::spawn_blocking(rt_, std::move(job));
  // The cause of a transport failure is dropped: it could name a header.
  if (!outcome || !outcome->has_value()) co_return std::unexpected(AuthError(auth_errors::Network{}));
  co_return std::move(**outcome);
}

}  // namespace dravik_zozo_derez::auth::client
