// What bounds the probes' peers: the address rule every resolved list must pass, the port a probe of a
// given port really connects to, and the trust roots of its TLS connections. A real run always uses the
// production fence; an in-process test hands its own to the network provider.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dravik_sistem_kontrol::real::net {

struct ProbeFence {
  // Nothing when the list may be contacted, else a refusal text carrying the "sk-blocked" marker.
  std::function<std::optional<std::string>(std::span<const sockaddr_storage>)> address_rule;
  // (probed port, port connected to); a port not named connects as it is.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> port_map;
  // PEM trust roots of every TLS connection; never the system's store.
  std::shared_ptr<const std::string> trust_pem;

  std::uint16_t connect_port(std::uint16_t port) const;
};

// Public unicast addresses only, no port map, the built-in public web roots.
ProbeFence production_probe_fence();

// The Mozilla set of public web roots that Debian ships in /usr/share/ca-certificates/mozilla/, read once
// and kept for the process. Roots added locally to the system's store are not part of it, so a
// TLS-inspecting proxy shows as a TLS failure. Empty when the folder cannot be read (every TLS probe fails).
std::shared_ptr<const std::string> public_web_roots();

}  // namespace dravik_sistem_kontrol::real::net
