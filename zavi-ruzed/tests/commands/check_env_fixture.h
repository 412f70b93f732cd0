// A check environment for command tests: no network (every probe fails as a DNS failure), the
// readers a test sets, no card software, a fixed clock; a gate can hold a run inside its reader step.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "commands/system_check_run.h"
#include "real/check_env.h"
#include "kit/wait_until.h"

namespace dravik_zozo_derez::commands {

// Lets a test hold a run inside its reader step until it says so.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // When false, pass() returns at once and leaves entered unset, so wait_entered() would run into
  // its time limit. Set it before the run starts.
  bool hold = false;
  bool entered = false;
  // Stays true once set, so later runs pass straight through the same gate.
  bool released = false;

  // Called by the run itself. It announces its arrival first and then sleeps. Waiting gives up the
  // mutex, which lets the test thread take it in wait_entered() and release().
  void pass() {
    std::unique_lock lock(mutex);
    if (!hold) return;
    entered = true;
    changed.notify_all();
    // The predicate keeps a release that came before the wait from being lost, and ignores wakeups
    // meant for wait_entered().
    changed.wait(lock, [this] { return released; });
  }
  // Returns false when no run arrives in time, so the test can fail instead of hanging.
  bool wait_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, dravik_test::kLongWait, [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// An environment without network, with the readers and modules the test sets.
class TestEnv final : public sk::real::CheckEnv, sk::real::NetEnv, sk::real::PcscEnv, sk::real::WorkerEnv,
                      sk::real::ClockEnv, sk::real::HostEnv {
 public:
  // Not owned: a gate must outlive each run that uses this environment. Null means runs are not
  // held.
  Gate* gate = nullptr;
  bool throws = false;
  sk::real::ReaderStatus readers{{}, "PC/SC bağlamı kuruldu.", sk::real::PcscContext::Ok};

  // One object plays all the sub-environments, so each accessor returns itself. Those bases are
  // inherited privately, and outside code reaches them only through these accessors.
  const sk::real::NetEnv& net() const override { return *this; }
  const sk::real::PcscEnv& pcsc() const override { return *this; }
  const sk::real::WorkerEnv& worker() const override { return *this; }
  const sk::real::ClockEnv& clock() const override { return *this; }
  const sk::real::HostEnv& host() const override { return *this; }

  using NetResult = std::expected<sk::real::HttpReply, sk::real::NetError>;
  static sk::real::NetError down() { return {sk::real::NetError::Kind::Dns, "no network"}; }
  std::expected<std::vector<sk::real::SocketAddress>, sk::real::NetError> resolve_host(const std::string&,
                                                                                       std::uint16_t) const override {
    return std::unexpected(down());
  }
  std::expected<void, sk::real::NetError> connect_addr(const sk::real::SocketAddress&) const override {
    return std::unexpected(down());
  }
  NetResult http_get(const std::string&) const override { return std::unexpected(down()); }
  NetResult http_head(const std::string&) const override { return std::unexpected(down()); }
  // The time limit is ignored, as the failure comes back at once.
  NetResult http_head_within(const std::string&, std::chrono::nanoseconds) const override {
    return std::unexpected(down());
  }
  std::expected<void, sk::real::NetError> tcp_reach(const std::string&, std::uint16_t) const override {
    return std::unexpected(down());
  }

  // A throwing reader step never reaches the gate. The readers are copied after the gate opens, so
  // a change made while the run is held is what the run gets.
  sk::real::ReaderStatus reader_status() const override {
    if (throws) throw std::runtime_error("test: reader status failed");
    if (gate) gate->pass();
    return readers;
  }
  std::vector<sk::real::DiscoveredModule> installed_modules() const override { return {}; }
  bool legacy_32bit_module_present() const override { return false; }
  std::vector<sk::real::ModuleDiagnosis> diagnose_modules() const override { return {}; }
  // Each call gives the same instant, so results that depend on the time can be repeated.
  sk::real::UtcTime now_utc() const override { return sk::real::UtcTime(std::chrono::seconds(1800000000)); }
  std::string platform_label() const override { return "linux (x86_64)"; }
  std::optional<std::uint32_t> macos_major_version() const override { return std::nullopt; }
  // Has to agree with platform_label(). The missing macOS version and the absent Rosetta belong to
  // the same Linux host.
  sk::real::HostKind host_kind() const override { return sk::real::HostKind::LinuxX86_64; }
  bool rosetta_installed() const override { return false; }
  sk::real::ModuleArchReport module_arch(const std::string&) const override { return {}; }
};

}  // namespace dravik_zozo_derez::commands
