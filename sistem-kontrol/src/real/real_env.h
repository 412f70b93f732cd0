// The check environment of a real run: this computer's clock and platform,
// the facts of the two programs, and the token worker.
#pragma once

#include <memory>
#include <optional>

#include "real/check_env.h"
#include "real/host_facts.h"
#include "real/net/fence.h"
#include "worker/token_request.h"

namespace dravik_sistem_kontrol::real {

// The system clock; "linux (x86_64)" or "linux (aarch64)"; no macOS version.
class RealClockEnv final : public ClockEnv {
 public:
  UtcTime now_utc() const override;
  std::string platform_label() const override;
  std::optional<std::uint32_t> macos_major_version() const override;
};

class RealHostEnv final : public HostEnv {
 public:
  explicit RealHostEnv(HostFacts facts) : facts_(std::move(facts)) {}
  HostKind host_kind() const override { return facts_.kind; }
  bool rosetta_installed() const override { return facts_.rosetta; }
  ModuleArchReport module_arch(const std::string& module_path) const override {
    return module_arch_report(facts_, module_path);
  }
  const HostFacts& facts() const { return facts_; }

 private:
  HostFacts facts_;
};

// The token worker's handle; the modules are those the signing path would try.
class RealWorkerEnv final : public WorkerEnv {
 public:
  explicit RealWorkerEnv(dravik_qes_core::worker::TokenSender sender) : sender_(std::move(sender)) {}
  std::vector<DiscoveredModule> installed_modules() const override;
  bool legacy_32bit_module_present() const override;
  std::vector<ModuleDiagnosis> diagnose_modules() const override;

 private:
  dravik_qes_core::worker::TokenSender sender_;
};

class RealCheckEnv final : public CheckEnv {
 public:
  RealCheckEnv(std::unique_ptr<NetEnv> net, std::unique_ptr<PcscEnv> pcsc, RealWorkerEnv worker, HostFacts host);
  const NetEnv& net() const override { return *net_; }
  const PcscEnv& pcsc() const override { return *pcsc_; }
  const WorkerEnv& worker() const override { return worker_; }
  const ClockEnv& clock() const override { return clock_; }
  const HostEnv& host() const override { return host_; }

 private:
  std::unique_ptr<NetEnv> net_;
  std::unique_ptr<PcscEnv> pcsc_;
  RealWorkerEnv worker_;
  RealClockEnv clock_;
  RealHostEnv host_;
};

// Builds the environment of one run over a clone of the token worker's
// handle, its network probes bounded by `fence`. Reads only the two
// executables' first bytes; never fails.
std::unique_ptr<RealCheckEnv> real_environment(const dravik_qes_core::worker::TokenSender& worker,
                                               net::ProbeFence fence);
// The same with the production fence: what every real run uses.
std::unique_ptr<RealCheckEnv> real_environment(const dravik_qes_core::worker::TokenSender& worker);

}  // namespace dravik_sistem_kontrol::real
