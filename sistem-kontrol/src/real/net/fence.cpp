/*
 * Supplies the limits a probe runs under. The production fence ties the address rule to the root
 * certificates, which are joined from files into one PEM text on first use and then shared by
 * pointer.
 */
#include "real/net/fence.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "url/probe_policy.h"

namespace dravik_sistem_kontrol::real::net {

namespace {
constexpr const char* kMozillaRoots = "/usr/share/ca-certificates/mozilla";

std::string read_roots() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(kMozillaRoots, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".crt" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting gives the same text for the same files.
  std::sort(files.begin(), files.end());
  std::string pem;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    pem += body.str();
    // Without this, a file lacking a final newline would run its last line into the next
    // certificate's first.
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
  }
  return pem;
}
}  // namespace

std::uint16_t ProbeFence::connect_port(std::uint16_t port) const {
  for (const auto& [from, to] : port_map) {
    if (from == port) return to;
  }
  return port;
}

std::shared_ptr<const std::string> public_web_roots() {
  // Initialised once even with concurrent callers; an empty result is kept too.
  static const std::shared_ptr<const std::string> roots = std::make_shared<const std::string>(read_roots());
  return roots;
}

ProbeFence production_probe_fence() {
  ProbeFence fence;
  fence.address_rule = [](std::span<const sockaddr_storage> list) {
    return dravik_qes_core::url::non_public_address(list);
  };
  fence.trust_pem = public_web_roots();
  return fence;
}

}  // namespace dravik_sistem_kontrol::real::net
