/*
 * Sends one hash to the timestamp proxy and waits for the answer on the calling thread. The status
 * and body go to tsa_proxy_decode(), which alone decides between a token and a failure code; this
 * code then folds that failure, like those of the client and the connection, into a Transport
 * error.
 */
#include "tsa/archive_timestamp.h"

#include <algorithm>

#include "auth/client/http_auth_client.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::tsa {

namespace net = dravik_qes_core::net;
using dravik_qes_core::pades::TsaClientError;

namespace {

std::unexpected<TsaClientError> transport(std::string text) {
  return std::unexpected(TsaClientError{TsaClientError::Transport{std::move(text)}});
}

}  // namespace

std::expected<Der, TsaClientError> tsa_archive_timestamp(std::string_view url, std::string_view access_token,
                                                         std::string_view imprint_hex,
                                                         const std::optional<std::string>& ca_file,
                                                         std::chrono::milliseconds wait) {
  net::ClientSettings settings;
  settings.user_agent = auth::client::auth_user_agent();
  settings.timeout = std::chrono::milliseconds(0);
  // Each phase gets the whole `wait`: at the default of 30 s, a status line that arrives after 29
  // s still leaves 30 s for the body.
  settings.head_wait = wait;
  settings.body_wait = wait;
  settings.ca_file = ca_file;
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) return transport("archive client: " + client.error().message);
  net::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  request.headers.push_back({"Content-Type", "application/json"});
  // The hash is put in as it stands, without JSON escaping, so `imprint_hex` must consist of
  // hexadecimal digits.
  request.body = R"({"hash":")" + std::string(imprint_hex) + "\"}";
  auto response = client->send(request);
  // Index 0 is the Authorization header because it was pushed first; a header added before it
  // would be overwritten in its place.
  std::fill(request.headers[0].value.begin(), request.headers[0].value.end(), '\0');
  if (!response) return transport("archive proxy: " + response.error().message);
  auto raw = net::read_body_capped(*response);
  // A body that cannot be read becomes empty text and is still decoded, so the HTTP status keeps
  // its say in the resulting code.
  const std::string text = dravik_qes_core::util::utf8_lossy(raw ? std::string_view(*raw) : std::string_view());
  auto result = tsa_proxy_decode(response->status, text);
  if (!result) {
    dravik_qes_core::logging::warn(kProxyLogTarget, "archive rfc3161 proxy reddetti: http={} kod={}", response->status,
                                   result.error().code);
    return transport("archive " + std::string(result.error().code));
  }
  return std::move(*result);
}

}  // namespace dravik_zozo_derez::tsa
