// Test helper: loopback ports that no other socket on the machine is handed while this process runs.
#pragma once

#include <cstdint>

namespace dravik_test {

// A port of 127.0.0.1 held until this process ends by a socket bound with SO_REUSEADDR that never listens. A
// connection to it is refused at once, until a peer that binds it with SO_REUSEADDR as well (openssl's responders,
// the virtual reader's driver) listens there; no bind to any port and no outgoing connection is handed it. A port
// that was only free a moment ago goes to the next socket that asks for any port (another test's server, or this
// test's own next one), which then answers in the place of the refusal, or keeps the peer from listening.
std::uint16_t held_port();

// `count` consecutive ports held so; answers the first. Throws std::runtime_error when none can be held.
std::uint16_t held_ports(int count);

}  // namespace dravik_test
