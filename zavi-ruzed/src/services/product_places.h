// The places that the system check's texts name, from this build's settings.
#pragma once

#include <string_view>

#include "remedy/places.h"

namespace dravik_zozo_derez::app {

// {web} the maker's web domain, {api} the host of the server origin, {status},
// {app} and {support} from their build settings.
dravik_sistem_kontrol::remedy::ProductPlaces product_places();

// The host of an origin such as "https://api.dravik.com"; the text itself when
// it does not parse as a URL with a host.
std::string api_host_of(std::string_view origin);

}  // namespace dravik_zozo_derez::app
