/*
 * Posts a timestamp query straight to the authority and returns the answer's body as raw bytes,
 * without parsing it. Each request() builds a new client from the target stored at construction,
 * and every failure comes back as a Transport error whose text starts with "archive direct".
 */
#include "tsa/archive_direct.h"

#include <algorithm>

#include "net/http_client.h"
#include "tsa/direct_address.h"

namespace dravik_zozo_derez::tsa {

namespace net = dravik_qes_core::net;
using dravik_qes_core::pades::TsaClientError;

DirectArchiveRequester::DirectArchiveRequester(DirectTarget target, std::vector<Blob> anchors)
    : target_(std::move(target)), anchors_(std::move(anchors)) {}

DirectArchiveRequester::~DirectArchiveRequester() {
  if (target_.credential) std::fill(target_.credential->password.begin(), target_.credential->password.end(), '\0');
}

std::expected<DirectArchiveRequester::Blob, TsaClientError> DirectArchiveRequester::request(
    std::span<const std::uint8_t> tsq) {
  auto transport = [](std::string text) { return std::unexpected(TsaClientError{TsaClientError::Transport{std::move(text)}}); };
  if (!url_host(target_.address)) return transport("archive direct: unusable address");
  net::ClientSettings settings;
  settings.timeout = kDirectTimeout;
  settings.protocols = "http,https";
  settings.ca_file = target_.ca_file;
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) return transport("archive direct: client not built");
  net::Request req;
  req.method = "POST";
  req.url = target_.address;
  req.headers.push_back({"Content-Type", "application/timestamp-query"});
  // The address is passed along with the credential because it decides whether a header may be
  // built; with no result the query goes out without Authorization.
  if (auto auth = tsa_authorization_for(target_.address, target_.credential)) {
    req.headers.push_back({"Authorization", std::move(*auth)});
  }
  // Built with an explicit length, since the binary query may contain zero bytes.
  req.body = std::string(reinterpret_cast<const char*>(tsq.data()), tsq.size());
  auto response = client->send(req);
  // Has to follow send(), which needs the values, and precede the returns below, so that failed
  // exchanges pass through it too.
  for (auto& h : req.headers) std::fill(h.value.begin(), h.value.end(), '\0');
  if (!response) return transport("archive direct: " + response.error().message);
  if (response->status != 200) return transport("archive direct: HTTP " + std::to_string(response->status));
  auto body = net::read_body_capped(*response);
  if (!body) return transport("archive direct: answer unreadable");
  return Blob(body->begin(), body->end());
}

}  // namespace dravik_zozo_derez::tsa
