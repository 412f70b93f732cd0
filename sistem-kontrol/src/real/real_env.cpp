// The real check environment.
#include "real/real_env.h"

#include <chrono>

#include "pkcs11/autoload.h"
#include "platform/os_words.h"

namespace dravik_sistem_kontrol::real {

namespace {

// The network probes and the reader-status child are providers of their own;
// until a build carries them, every probe reports a failure (never a pass).
constexpr std::string_view kNoNetText = "real: network probes are not available in this build";
constexpr std::string_view kNoPcscText = "real: reader status is not available in this build";

class UnavailableNetEnv final : public NetEnv {
 public:
  std::expected<std::vector<SocketAddress>, NetError> resolve_host(const std::string&, std::uint16_t) const override {
    return std::unexpected(failure());
  }
  std::expected<void, NetError> connect_addr(const SocketAddress&) const override { return std::unexpected(failure()); }
  std::expected<HttpReply, NetError> http_get(const std::string&) const override { return std::unexpected(failure()); }
  std::expected<HttpReply, NetError> http_head(const std::string&) const override { return std::unexpected(failure()); }
  std::expected<HttpReply, NetError> http_head_within(const std::string&, std::chrono::nanoseconds) const override {
    return std::unexpected(failure());
  }
  std::expected<void, NetError> tcp_reach(const std::string&, std::uint16_t) const override {
    return std::unexpected(failure());
  }

 private:
  static NetError failure() { return NetError{NetError::Kind::Other, std::string(kNoNetText)}; }
};

class UnavailablePcscEnv final : public PcscEnv {
 public:
  ReaderStatus reader_status() const override { return ReaderStatus{{}, std::string(kNoPcscText), PcscContext::Error}; }
};

}  // namespace

UtcTime RealClockEnv::now_utc() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string RealClockEnv::platform_label() const {
  return std::string(dravik_platform::kOsWord) + " (" + std::string(dravik_platform::kArchWord) + ")";
}

std::optional<std::uint32_t> RealClockEnv::macos_major_version() const { return std::nullopt; }

std::vector<DiscoveredModule> RealWorkerEnv::installed_modules() const {
  std::vector<DiscoveredModule> out;
  for (const auto& candidate : dravik_qes_core::pkcs11::module_autoload_candidates()) {
    // The approved module of the settings carries no vendor: it is the manually chosen one.
    const ModuleVendor vendor =
        candidate.vendor ? static_cast<ModuleVendor>(*candidate.vendor) : kManualModuleVendor;
    out.push_back(DiscoveredModule{candidate.path, vendor});
  }
  return out;
}

// No list of 32-bit module places exists for Linux.
bool RealWorkerEnv::legacy_32bit_module_present() const { return false; }

// The per-module diagnosis runs through the token worker's listing children;
// this build has no such request yet, which reads as an unavailable worker.
std::vector<ModuleDiagnosis> RealWorkerEnv::diagnose_modules() const { return {}; }

RealCheckEnv::RealCheckEnv(std::unique_ptr<NetEnv> net, std::unique_ptr<PcscEnv> pcsc, RealWorkerEnv worker,
                           HostFacts host)
    : net_(std::move(net)), pcsc_(std::move(pcsc)), worker_(std::move(worker)), host_(std::move(host)) {}

std::unique_ptr<RealCheckEnv> real_environment(const dravik_qes_core::worker::TokenSender& worker) {
  return std::make_unique<RealCheckEnv>(std::make_unique<UnavailableNetEnv>(), std::make_unique<UnavailablePcscEnv>(),
                                        RealWorkerEnv(worker), current_host_facts());
}

}  // namespace dravik_sistem_kontrol::real
