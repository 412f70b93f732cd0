// Reading a DSN with the URL parser.
#include "telemetry/dsn.h"

#include "url/whatwg_url.h"

namespace dravik_zozo_derez::telemetry {

// The checks run in order and the first that fails supplies the error text.
std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  auto url = dravik_qes_core::url::parse_url(text);
  if (!url) return std::unexpected("telemetry: invalid DSN: " + url.error().message);
  if (url->scheme != "https" && url->scheme != "http") return std::unexpected(std::string("telemetry: DSN scheme must be http or https"));
  if (url->username.empty()) return std::unexpected(std::string("telemetry: DSN has no public key"));
  if (!url->host || url->host->empty()) return std::unexpected(std::string("telemetry: DSN has no host"));
  if (url->query || url->fragment) return std::unexpected(std::string("telemetry: DSN has a query or fragment"));
  // The last non-empty segment is the project and the ones before it are a path prefix: /a/42/
  // gives project 42 and the endpoint path /a/api/42/envelope/.
  std::vector<std::string> segments = url->path;
  while (!segments.empty() && segments.back().empty()) segments.pop_back();
  if (segments.empty()) return std::unexpected(std::string("telemetry: DSN has no project"));
  std::string project = segments.back();
  segments.pop_back();
  // An empty string would pass this test, but the trailing empty segments have been removed by
  // now.
  if (project.find_first_not_of("0123456789") != std::string::npos) {
    return std::unexpected(std::string("telemetry: DSN project is not a number"));
  }
  Dsn dsn;
  dsn.text = std::string(text);
  dsn.public_key = url->username;
  dsn.project_id = project;
  // The key stays out of the address; the client sends it in a request header.
  dsn.envelope_url = url->scheme + "://" + *url->host;
  // The URL parser leaves the port unset when it is the scheme's default.
  if (url->port) dsn.envelope_url += ":" + std::to_string(*url->port);
  for (const std::string& s : segments) dsn.envelope_url += "/" + s;
  dsn.envelope_url += "/api/" + project + "/envelope/";
  return dsn;
}

}  // namespace dravik_zozo_derez::telemetry
