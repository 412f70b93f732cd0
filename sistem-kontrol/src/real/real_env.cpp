// The real check environment.
#include "real/real_env.h"

#include <chrono>

#include "pkcs11/autoload.h"
#include "platform/os_words.h"
#include "real/net/net_env.h"
#include "real/worker/diagnose.h"
#include "reader/reader_status.h"

namespace dravik_sistem_kontrol::real {

// The cast fixes the unit at nanoseconds, since the tick of system_clock differs between standard
// libraries.
UtcTime RealClockEnv::now_utc() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string RealClockEnv::platform_label() const {
  return std::string(dravik_platform::kOsWord) + " (" + std::string(dravik_platform::kArchWord) + ")";
}

std::optional<std::uint32_t> RealClockEnv::macos_major_version() const { return std::nullopt; }

// Keeps the candidates' order and filters nothing. The cast carries the vendor over by number, so
// the enumerators of both types must stay in step.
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

// Blocks the calling thread until the worker replies. An empty result can also mean that the
// worker gave no answer.
std::vector<ModuleDiagnosis> RealWorkerEnv::diagnose_modules() const { return worker::diagnose_modules(sender_); }

// Takes ownership of both providers. net() and pcsc() dereference them unchecked, so neither may
// be null.
RealCheckEnv::RealCheckEnv(std::unique_ptr<NetEnv> net, std::unique_ptr<PcscEnv> pcsc, RealWorkerEnv worker,
                           HostFacts host)
    : net_(std::move(net)), pcsc_(std::move(pcsc)), worker_(std::move(worker)), host_(std::move(host)) {}

// The worker's handle is copied, so the environment does not depend on the caller's reference. The
// host facts are read once here and stay fixed for the life of the environment.
std::unique_ptr<RealCheckEnv> real_environment(const dravik_qes_core::worker::TokenSender& worker,
                                               net::ProbeFence fence) {
  return std::make_unique<RealCheckEnv>(net::real_net_env(std::move(fence)), std::make_unique<reader::ChildPcscEnv>(),
                                        RealWorkerEnv(worker), current_host_facts());
}

std::unique_ptr<RealCheckEnv> real_environment(const dravik_qes_core::worker::TokenSender& worker) {
  return real_environment(worker, net::production_probe_fence());
}

}  // namespace dravik_sistem_kontrol::real
