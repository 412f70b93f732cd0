// The crash-report endpoint in the Sentry DSN form:
// scheme://public_key@host[:port][/path]/project_id
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::telemetry {

struct Dsn {
  std::string text;        // as configured
  std::string public_key;
  std::string project_id;
  std::string envelope_url;  // scheme://host[:port][/path]/api/{project}/envelope/
};

// http and https only; a key, a host and a numeric project are required.
std::expected<Dsn, std::string> parse_dsn(std::string_view text);

}  // namespace dravik_zozo_derez::telemetry
