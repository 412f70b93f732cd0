#include "support/probe_rig.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/wait_until.h"
#include "url/probe_policy.h"

namespace dravik_sistem_kontrol::real {
void PrintTo(const HttpReply& reply, std::ostream* os) {
  *os << "HTTP " << reply.status << " date=" << reply.date.value_or("-") << " type=" << reply.content_type.value_or("-");
}
void PrintTo(const NetError& error, std::ostream* os) {
  *os << "NetError(" << static_cast<int>(error.kind) << ", \"" << error.text << "\")";
}
}  // namespace dravik_sistem_kontrol::real

namespace probe_test {

namespace fs = std::filesystem;

HostsFile& HostsFile::instance() {
  static HostsFile file;
  return file;
}

HostsFile::HostsFile() {
  path_ = (fs::temp_directory_path() / ("dravik-probe-hosts-" + std::to_string(::getpid()))).string();
  // Set before the first lookup of the process: libnss-wrapper reads the variable when it starts.
  ::setenv("NSS_WRAPPER_HOSTS", path_.c_str(), 1);
  write();
}

std::string HostsFile::preload_problem() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::string(preload).find("nss_wrapper") != std::string::npos) return {};
  return "libnss-wrapper is not preloaded: run this suite through ctest (scripts/setup installs libnss-wrapper)";
}

void HostsFile::map(const std::string& name, const std::vector<std::string>& addresses) {
  std::lock_guard lock(m_);
  std::erase_if(names_, [&](const auto& e) { return e.first == name; });
  if (!addresses.empty()) names_.emplace_back(name, addresses);
  write();
}

bool HostsFile::has(const std::string& name) const {
  std::lock_guard lock(m_);
  for (const auto& e : names_) {
    if (e.first == name) return true;
  }
  return false;
}

// libnss-wrapper reads the file again when it changes; a rename makes every change whole at once.
void HostsFile::write() const {
  const std::string temp = path_ + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "127.0.0.1 localhost\n";
    for (const auto& [name, addresses] : names_) {
      for (const auto& a : addresses) out << a << " " << name << "\n";
    }
  }
  fs::rename(temp, path_);
  // libnss-wrapper reloads a changed file on the next lookup, and a reload racing with lookups on other
  // threads can lose names: one lookup here makes the reload happen before any probe runs.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", nullptr, &hints, &found) == 0) ::freeaddrinfo(found);
}

std::expected<rnet::AddressList, rnet::ResolveError> HostsOnlyResolver::resolve(const std::string& host_port,
                                                                              std::chrono::nanoseconds wait) const {
  if (!rnet::parse_socket_address(host_port)) {
    const auto colon = host_port.rfind(':');
    const std::string host = colon == std::string::npos ? host_port : host_port.substr(0, colon);
    if (!HostsFile::instance().has(host)) {
      return std::unexpected(rnet::ResolveError{rnet::ResolveError::Kind::Other,
                                                "failed to lookup address information: Name or service not known"});
    }
  }
  return rnet::SystemResolver().resolve(host_port, wait);
}

std::expected<rnet::AddressList, rnet::ResolveError> CountingResolver::resolve(const std::string& host_port,
                                                                             std::chrono::nanoseconds wait) const {
  ++lookups_;
  return inner_->resolve(host_port, wait);
}

std::expected<rnet::AddressList, rnet::ResolveError> HangingResolver::resolve(const std::string& host_port,
                                                                            std::chrono::nanoseconds) const {
  {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
  }
  const auto colon = host_port.rfind(':');
  return rnet::AddressList{*rnet::parse_socket_address("127.0.0.1:" + host_port.substr(colon + 1))};
}

void HangingResolver::release() {
  {
    std::lock_guard lock(m_);
    released_ = true;
  }
  cv_.notify_all();
}

rnet::ProbeFence loopback_fence(std::vector<std::pair<std::uint16_t, std::uint16_t>> port_map, std::string ca_pem) {
  rnet::ProbeFence fence;
  fence.address_rule = [](std::span<const sockaddr_storage> list) -> std::optional<std::string> {
    bool loopback = !list.empty();
    for (const auto& a : list) {
      loopback = loopback && a.ss_family == AF_INET &&
                 (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
    }
    if (loopback) return std::nullopt;
    if (auto refusal = dravik_qes_core::url::non_public_address(list)) return refusal;
    return std::string("sk-blocked: izin verilmeyen adres");
  };
  fence.port_map = std::move(port_map);
  fence.trust_pem = std::make_shared<const std::string>(std::move(ca_pem));
  return fence;
}

rnet::ProbeFence production_fence_with(std::vector<std::pair<std::uint16_t, std::uint16_t>> port_map) {
  rnet::ProbeFence fence = rnet::production_probe_fence();
  fence.port_map = std::move(port_map);
  return fence;
}

std::unique_ptr<rnet::RealNetEnv> make_net(rnet::ProbeFence fence, std::shared_ptr<const rnet::Resolver> inner) {
  if (!inner) inner = std::make_shared<HostsOnlyResolver>();
  auto timed = std::make_shared<rnet::TimedResolver>(std::move(inner), rnet::kDnsWait);
  return std::make_unique<rnet::RealNetEnv>(std::move(timed), rnet::kProbeLimit, std::move(fence));
}

bool lookups_settled() {
  const auto until = std::chrono::steady_clock::now() + dravik_test::kLongWait;
  while (rnet::lookups_in_flight() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace probe_test
