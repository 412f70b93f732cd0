// A check environment whose answers the test sets and whose expensive
// operations count their calls.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "real/check_env.h"

namespace dravik_sistem_kontrol::testing {

// One object plays every role: net(), pcsc(), worker(), clock() and host() all hand back this same
// object, so a test fills in the answer fields once and passes it wherever a CheckEnv is wanted.
// The overrides read the fields at the moment of the call, so changing a field between two calls
// changes the next answer. The references stay valid only as long as this object lives.
class ScriptedEnv final : public real::CheckEnv, public real::NetEnv, public real::PcscEnv, public real::WorkerEnv,
                          public real::ClockEnv, public real::HostEnv {
 public:
  // Answers.
  real::ReaderStatus readers;
  std::vector<real::DiscoveredModule> modules;
  std::vector<real::ModuleDiagnosis> diagnosis;
  real::UtcTime now{};
  std::string label = "linux (x86_64)";
  real::HostKind kind = real::HostKind::LinuxX86_64;
  // Keyed by the exact path string; module_arch() decides what a path without an entry gets.
  std::map<std::string, real::ModuleArchReport> archs;

  // Counts.
  mutable int reader_status_calls = 0;
  // The counts are mutable because the overrides that raise them are const. They are plain ints
  // without a lock, so a test must not call those overrides from several threads at once.
  mutable int installed_calls = 0;
  mutable int diagnose_calls = 0;

  const real::NetEnv& net() const override { return *this; }
  const real::PcscEnv& pcsc() const override { return *this; }
  const real::WorkerEnv& worker() const override { return *this; }
  const real::ClockEnv& clock() const override { return *this; }
  const real::HostEnv& host() const override { return *this; }

  // Name resolution is the one network call that fails here; the connects and HTTP calls below
  // succeed.
  std::expected<std::vector<real::SocketAddress>, real::NetError> resolve_host(const std::string&,
                                                                               std::uint16_t) const override {
    return std::unexpected(real::NetError{real::NetError::Kind::Dns, "scripted"});
  }
  std::expected<void, real::NetError> connect_addr(const real::SocketAddress&) const override { return {}; }
  // The two empty optionals are the Date and the content type, so a check that needs either header
  // finds none.
  std::expected<real::HttpReply, real::NetError> http_get(const std::string&) const override {
    return real::HttpReply{200, std::nullopt, std::nullopt};
  }
  std::expected<real::HttpReply, real::NetError> http_head(const std::string&) const override {
    return real::HttpReply{200, std::nullopt, std::nullopt};
  }
  std::expected<real::HttpReply, real::NetError> http_head_within(const std::string&,
                                                                  std::chrono::nanoseconds) const override {
    return real::HttpReply{200, std::nullopt, std::nullopt};
  }
  std::expected<void, real::NetError> tcp_reach(const std::string&, std::uint16_t) const override { return {}; }

  real::ReaderStatus reader_status() const override {
    ++reader_status_calls;
    return readers;
  }
  std::vector<real::DiscoveredModule> installed_modules() const override {
    ++installed_calls;
    return modules;
  }
  bool legacy_32bit_module_present() const override { return false; }
  std::vector<real::ModuleDiagnosis> diagnose_modules() const override {
    ++diagnose_calls;
    return diagnosis;
  }

  real::UtcTime now_utc() const override { return now; }
  std::string platform_label() const override { return label; }
  std::optional<std::uint32_t> macos_major_version() const override { return std::nullopt; }

  real::HostKind host_kind() const override { return kind; }
  bool rosetta_installed() const override { return false; }
  // An unlisted path gets a report carrying UnsupportedModule, so a test must add an entry for
  // each path that should be judged otherwise.
  real::ModuleArchReport module_arch(const std::string& path) const override {
    auto it = archs.find(path);
    return it == archs.end() ? real::ModuleArchReport{{}, true, real::ModuleArchError::UnsupportedModule, true}
                             : it->second;
  }

  // Clears the counts only and keeps the answers, so a test can count a second run by itself.
  void reset_counts() {
    reader_status_calls = 0;
    installed_calls = 0;
    diagnose_calls = 0;
  }
};

// A diagnosis of one module that listed certificates with these thumbprints.
inline real::ModuleDiagnosis listed(std::vector<std::string> thumbprints) {
  // Keeps the order of the thumbprints and leaves the other CertInfo fields at their defaults. An
  // empty list still gives a listing, one with no certificates in it.
  real::ListingCertificates l;
  for (auto& t : thumbprints) {
    dravik_qes_core::pkcs11::CertInfo c;
    c.thumbprint = std::move(t);
    l.certs.push_back(std::move(c));
  }
  return real::ModuleDiagnosis{"/usr/lib/libakisp11.so", 0, l, std::nullopt};
}

}  // namespace dravik_sistem_kontrol::testing
