// Telling a refused or unreachable connection apart from the other transport failures of the HTTP client.
#pragma once

#include "net/http_client.h"

namespace dravik_qes_core::net {

// True when no connection could be made at all (refused, unreachable); false for time-outs, TLS failures,
// refused protocols, failures after the connection stood and requests that were never sent.
bool is_connect_failure(const SendError& error);

}  // namespace dravik_qes_core::net
