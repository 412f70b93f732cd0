/*
 * Wraps the real check environment so that listing the installed modules first blocks on a shared
 * CheckGate, while every other call is forwarded. A test can close the gate with hold, watch
 * waiting until a run is counted, then open it to let that run go on.
 */
#include "check_gate.h"

#include <utility>
#include <vector>

namespace dravik_test_bridge {

namespace real = dravik_sistem_kontrol::real;

void CheckGate::hold(bool on) {
  std::lock_guard lock(mutex_);
  held_ = on;
  // Closing wakes the waiters too, but they find held_ true and sleep again.
  opened_.notify_all();
}

void CheckGate::pass() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Sleeping gives up the mutex, so hold and waiting can still get in. With the gate open, the
  // count goes up and down under one lock and waiting never sees it.
  opened_.wait(lock, [this] { return !held_; });
  --waiting_;
}

int CheckGate::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

namespace {

class GatedWorker final : public real::WorkerEnv {
 public:
  GatedWorker(const real::WorkerEnv& inner, std::shared_ptr<CheckGate> gate) : inner_(inner), gate_(std::move(gate)) {}
  std::vector<real::DiscoveredModule> installed_modules() const override {
    gate_->pass();
    return inner_.installed_modules();
  }
  bool legacy_32bit_module_present() const override { return inner_.legacy_32bit_module_present(); }
  std::vector<real::ModuleDiagnosis> diagnose_modules() const override { return inner_.diagnose_modules(); }

 private:
  const real::WorkerEnv& inner_;
  std::shared_ptr<CheckGate> gate_;
};

class GatedEnv final : public real::CheckEnv {
 public:
  GatedEnv(std::unique_ptr<real::CheckEnv> inner, std::shared_ptr<CheckGate> gate)
      : inner_(std::move(inner)), worker_(inner_->worker(), std::move(gate)) {}
  const real::NetEnv& net() const override { return inner_->net(); }
  const real::PcscEnv& pcsc() const override { return inner_->pcsc(); }
  const real::WorkerEnv& worker() const override { return worker_; }
  const real::ClockEnv& clock() const override { return inner_->clock(); }
  const real::HostEnv& host() const override { return inner_->host(); }

 private:
  // Must stay declared before worker_, which is built from it and keeps a reference obtained
  // through it.
  std::unique_ptr<real::CheckEnv> inner_;
  GatedWorker worker_;
};

}  // namespace

dravik_zozo_derez::commands::CheckEnvFactory gated_check_env_factory(dravik_zozo_derez::app::AppHandle& app,
                                                                    std::shared_ptr<CheckGate> gate) {
  auto make_real = dravik_zozo_derez::commands::real_check_env_factory(app);
  return [make_real = std::move(make_real), gate = std::move(gate)]() -> std::unique_ptr<real::CheckEnv> {
    // Copies the gate, so repeated calls share one.
    return std::make_unique<GatedEnv>(make_real(), gate);
  };
}

}  // namespace dravik_test_bridge
