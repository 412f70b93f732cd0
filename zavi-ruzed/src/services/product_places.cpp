// Building the system check's places from the build settings.
#include "services/product_places.h"

#include <string>

#include "services/build_settings.h"
#include "services/context.h"
#include "url/whatwg_url.h"

namespace dravik_zozo_derez::app {

std::string api_host_of(std::string_view origin) {
  // Parsing can fail, and a URL can parse without a host, so both tests must come before the
  // dereference. An empty host also falls back to the whole input text.
  auto parsed = dravik_qes_core::url::parse_url(origin);
  if (parsed && parsed->host && !parsed->host->empty()) return *parsed->host;
  return std::string(origin);
}

dravik_sistem_kontrol::remedy::ProductPlaces product_places() {
  // The values fill the struct by position and are all strings, so swapping two would still
  // compile.
  return {std::string(kMakerWebDomain), api_host_of(server_origin_setting()), std::string(status_host_setting()),
          std::string(webapp_host_setting()), std::string(support_email_setting())};
}

}  // namespace dravik_zozo_derez::app
