/*
 * Builds a loopback https origin from the port number that held_port() supplies.
 */
#include "support/closed_port.h"

#include <string>

#include "kit/held_port.h"

namespace dravik_zozo_derez::testsupport {

std::string closed_origin() { return "https://127.0.0.1:" + std::to_string(dravik_test::held_port()); }

}  // namespace dravik_zozo_derez::testsupport
