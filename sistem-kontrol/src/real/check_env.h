// The check environment: the five providers through which the check engine
// makes every observation, and the records they answer with.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pkcs11/module_binary.h"
#include "pkcs11/records.h"
#include "reader/pcsc_child.h"
#include "pkcs11/module_arch_error.h"
#include "pkcs11/token_worker_error.h"

namespace dravik_sistem_kontrol::real {

using dravik_qes_core::pkcs11::HostKind;
using dravik_qes_core::pkcs11::ModuleArchError;

// ---- network ----

struct NetError {
  enum class Kind : std::uint8_t { Dns = 0, Connect = 1, Tls = 2, Timeout = 3, Other = 4, Blocked = 5 };
  Kind kind = Kind::Other;
  std::string text;
  bool operator==(const NetError&) const = default;
};

struct HttpReply {
  std::uint16_t status = 0;
  std::optional<std::string> date;
  std::optional<std::string> content_type;
  bool operator==(const HttpReply&) const = default;
};

// An IPv4 or IPv6 address with its port, as text ("192.0.2.1:443", "[::1]:443").
struct SocketAddress {
  std::string text;
  bool operator==(const SocketAddress&) const = default;
};

class NetEnv {
 public:
  virtual ~NetEnv() = default;
  virtual std::expected<std::vector<SocketAddress>, NetError> resolve_host(const std::string& host,
                                                                           std::uint16_t port) const = 0;
  virtual std::expected<void, NetError> connect_addr(const SocketAddress& address) const = 0;
  virtual std::expected<HttpReply, NetError> http_get(const std::string& url) const = 0;
  virtual std::expected<HttpReply, NetError> http_head(const std::string& url) const = 0;
  virtual std::expected<HttpReply, NetError> http_head_within(const std::string& url,
                                                              std::chrono::nanoseconds budget) const = 0;
  virtual std::expected<void, NetError> tcp_reach(const std::string& host, std::uint16_t port) const = 0;
};

// ---- PC/SC ----

using reader::PcscContext;
using reader::ReaderInfo;

struct ReaderStatus {
  std::vector<ReaderInfo> readers;  // the child's list when state is Ok, else empty
  std::string message;              // the raw text of the reader_service row
  PcscContext state = PcscContext::Error;
};

class PcscEnv {
 public:
  virtual ~PcscEnv() = default;
  // Never fails: a failure is a state with a message.
  virtual ReaderStatus reader_status() const = 0;
};

// ---- card software ----

// 0 AKİS, 1 E-Tuğra, 2 TürkTrust, 3 E-Güven, 4 EGM-SM, 5 the manually chosen module.
using ModuleVendor = std::uint8_t;
inline constexpr ModuleVendor kManualModuleVendor = 5;

struct DiscoveredModule {
  std::string path;
  ModuleVendor vendor = 0;
  bool operator==(const DiscoveredModule&) const = default;
};

struct ListingCertificates {
  std::vector<dravik_qes_core::pkcs11::CertInfo> certs;
};
struct ListingNoCard {};
struct ListingTimedOut {
  bool loaded = false;
};
struct ListingFailed {
  std::string text;
};
struct ListingLoadFailed {
  dravik_qes_core::pkcs11::TokenWorkerError error;
};
using ModuleListing =
    std::variant<ListingCertificates, ListingNoCard, ListingTimedOut, ListingFailed, ListingLoadFailed>;

struct ModuleDiagnosis {
  std::string path;
  ModuleVendor vendor = 0;
  ModuleListing listing;
  std::optional<std::int32_t> signal;  // the signal that ended the listing child
};

class WorkerEnv {
 public:
  virtual ~WorkerEnv() = default;
  virtual std::vector<DiscoveredModule> installed_modules() const = 0;
  virtual bool legacy_32bit_module_present() const = 0;
  // Empty when the token worker is unavailable.
  virtual std::vector<ModuleDiagnosis> diagnose_modules() const = 0;
};

// ---- clock and platform ----

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

class ClockEnv {
 public:
  virtual ~ClockEnv() = default;
  virtual UtcTime now_utc() const = 0;
  // The operating-system name, a blank and the processor name in parentheses.
  virtual std::string platform_label() const = 0;
  virtual std::optional<std::uint32_t> macos_major_version() const = 0;
};

// ---- host ----

struct ModuleArchReport {
  std::vector<std::string> archs;  // "x86_64", "arm64", "arm64e", "x86" or "cpu-<raw>"
  bool incompatible = false;
  ModuleArchError reason = ModuleArchError::ModuleArm64OnlyOnIntel;  // code 0
  bool unreadable = false;
  bool operator==(const ModuleArchReport&) const = default;
};

class HostEnv {
 public:
  virtual ~HostEnv() = default;
  virtual HostKind host_kind() const = 0;
  virtual bool rosetta_installed() const = 0;
  virtual ModuleArchReport module_arch(const std::string& module_path) const = 0;
};

// ---- the environment ----

class CheckEnv {
 public:
  virtual ~CheckEnv() = default;
  virtual const NetEnv& net() const = 0;
  virtual const PcscEnv& pcsc() const = 0;
  virtual const WorkerEnv& worker() const = 0;
  virtual const ClockEnv& clock() const = 0;
  virtual const HostEnv& host() const = 0;
};

// ---- the revocation probe's working record ----

struct RevocationProbe {
  std::vector<std::string> fallback_unreachable;
  std::vector<std::string> cert_unreachable;
  std::optional<std::string> tsa_failure;
  std::uint64_t fallback_probed = 0;
  std::uint64_t cert_probed = 0;
  std::uint64_t cert_skipped = 0;
  std::uint64_t unrecognised_hosts = 0;
  bool deferred = false;
  bool tsa_not_probed = false;
  bool operator==(const RevocationProbe&) const = default;
};

}  // namespace dravik_sistem_kontrol::real
