// A loopback port on which nothing listens: an address that refuses at once.
#pragma once

#include <string>

namespace dravik_zozo_derez::testsupport {

// "https://127.0.0.1:<port>" of a port that refuses every connection (kit/held_port.h).
std::string closed_origin();

}  // namespace dravik_zozo_derez::testsupport
