/*
 * Builds the API client and carries its requests: a coroutine puts the request together, a
 * blocking HTTP send runs on the pool, and the answer comes back as status and body text. Ordinary
 * calls and the abandon request share one send routine and differ in the HTTP client passed to it,
 * which fixes their time limit. Transport failures become NETWORK and unusable data becomes
 * MALFORMED, while the HTTP status is left to the caller.
 */
#include "mobil/client/client.h"

#include <utility>

#include "auth/session_manager.h"
#include "json/write.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "services/context.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::mobil {
namespace {

namespace net = dravik_qes_core::net;

// Only a reference to the session manager is held, so the manager must outlive every holder of
// this source, including each client built on it.
class SessionTokens final : public MobilTokenSource {
 public:
  explicit SessionTokens(auth::SessionManager& session) : session_(session) {}
  asio::awaitable<std::optional<std::string>> access_token() override {
    co_return co_await session_.current_access_token();
  }
  asio::awaitable<std::optional<std::string>> refresh_access_token() override {
    co_return co_await session_.session_token_refresh();
  }

 private:
  auth::SessionManager& session_;
};

// The time-out belongs to the HttpClient and not to a request, so each time limit needs a client
// of its own.
std::expected<std::shared_ptr<const net::HttpClient>, MobilZozoError> build_http(const MobilClientSettings& s,
                                                                                  std::chrono::milliseconds timeout) {
  net::ClientSettings settings;
  settings.user_agent = std::string(app::kPackageName) + "/" + std::string(app::kVersion);
  settings.timeout = timeout;
  settings.ca_file = s.ca_file;
  // A redirect is not followed: a 302 comes back as an ordinary answer with that status, and the
  // request with its bearer token is not repeated at the redirect's target.
  settings.follow_redirects = false;
  settings.body_cap = kMobilBodyCap;
  settings.refuse_declared_over_cap = true;
  auto http = net::HttpClient::create(std::move(settings));
  if (!http) return std::unexpected(mobile_network_error());
  return std::make_shared<const net::HttpClient>(std::move(*http));
}

// The request of one call, sent on the blocking pool; the Authorization value never reaches a message.
asio::awaitable<std::expected<MobilAnswer, MobilZozoError>> send_with(runtime::Runtime& rt,
                                                                      std::shared_ptr<const net::HttpClient> http,
                                                                      std::string url,
                                                                      std::optional<dravik_qes_core::json::Value> body,
                                                                      std::string token) {
  net::Request request;
  request.url = std::move(url);
  request.headers.push_back({"Authorization", "Bearer " + token});
  if (body) {
    auto text = dravik_qes_core::json::dump_compact(*body);
    // A body that cannot be written as JSON ends the call here, before anything is sent.
    if (!text) co_return std::unexpected(mobile_malformed_error());
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(*text);
  }
  // The job owns the request and a share of the HTTP client, so the send on the pool does not
  // depend on this coroutine's frame.
  auto job = [http = std::move(http), request = std::move(request)] { return http->send(request); };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  // There are two layers of failure: the outer one is that of running the job on the pool, the
  // inner one that of the HTTP send. Both end as NETWORK.
  if (!outcome) {
    dravik_qes_core::logging::warn(kClientLogTarget, "mobil imza: istek gönderilemedi: {}", outcome.error().message);
    co_return std::unexpected(mobile_network_error());
  }
  auto& sent = *outcome;
  if (!sent) {
    // net's message names neither the URL nor a header value.
    dravik_qes_core::logging::warn(kClientLogTarget, "mobil imza: istek gönderilemedi: {}", sent.error().message);
    co_return std::unexpected(mobile_network_error());
  }
  auto text = net::read_body_capped(*sent);
  if (!text) {
    if (text.error() == net::BodyError::TooLarge) co_return std::unexpected(mobile_malformed_error());
    co_return std::unexpected(mobile_network_error());
  }
  // This check comes before anyone judges the status, so a 502 whose body is not valid UTF-8 ends
  // as MALFORMED and not as MOBIL_ZOZO_UNAVAILABLE.
  if (!dravik_qes_core::util::utf8_valid(*text)) co_return std::unexpected(mobile_malformed_error());
  co_return MobilAnswer{sent->status, std::move(*text)};
}

}  // namespace

std::shared_ptr<MobilTokenSource> session_token_source(auth::SessionManager& session) {
  return std::make_shared<SessionTokens>(session);
}

// With the default settings the two HTTP clients get 20000 ms and 5000 ms. A request_timeout of
// 3000 ms gives 3000 ms to both, so the abandon limit is never the longer one.
std::expected<std::shared_ptr<MobilZozoClient>, MobilZozoError> mobile_client_new(
    runtime::Runtime& rt, std::shared_ptr<MobilTokenSource> tokens, MobilClientSettings settings) {
  auto http = build_http(settings, settings.request_timeout);
  if (!http) return std::unexpected(http.error());
  // The abandon request has a shorter limit of its own.
  auto abandon = build_http(settings, std::min(settings.abandon_timeout, settings.request_timeout));
  if (!abandon) return std::unexpected(abandon.error());
  // The base path begins with "/", so a slash left at the end of the origin would be doubled in
  // every URL. The test for empty keeps back() and pop_back() off an empty string when the origin
  // is nothing but slashes.
  std::string origin = std::move(settings.origin);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return std::make_shared<MobilZozoClient>(rt, std::move(origin), std::move(tokens), std::move(*http),
                                           std::move(*abandon));
}

asio::awaitable<std::expected<MobilAnswer, MobilZozoError>> mobile_send(
    const MobilZozoClient& client, std::string path, std::optional<dravik_qes_core::json::Value> body,
    std::string token) {
  // The parts are joined without a separator or escaping, so `path` must bring its own leading
  // "/": "/options" ends the URL with "/mobil-imza/options".
  std::string url = client.origin() + std::string(kMobilBasePath) + path;
  co_return co_await send_with(client.rt(), client.http_shared(), std::move(url), std::move(body), std::move(token));
}

// Called by with_token_refresh once a renewal has given a new token, just before the second call.
void log_token_retry() {
  dravik_qes_core::logging::info(kClientLogTarget,
                                 "mobil imza: erişim jetonu reddedildi; tazelendi, bir kez yinelenecek");
}

asio::awaitable<void> mobile_abandon(const MobilZozoClient& client, std::string session_id) {
  if (!session_id_valid(session_id)) co_return;
  std::optional<std::string> token = co_await client.tokens().access_token();
  if (!token) co_return;
  // The id can go into the path unescaped because its form was checked above. The empty JSON
  // object sent below makes this a POST; with no body it would go out as a GET.
  std::string url = client.origin() + std::string(kMobilBasePath) + "/sessions/" + session_id + "/abandon";
  // The outcome is not looked at; a send failure is logged by the send itself.
  auto ignored = co_await send_with(client.rt(), client.abandon_http(), std::move(url),
                                    dravik_qes_core::json::Value::object(), std::move(*token));
  (void)ignored;
}

}  // namespace dravik_zozo_derez::mobil
