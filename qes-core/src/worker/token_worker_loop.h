// The token worker thread's request loop and its route cache.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "child/child_program_locator.h"
#include "pkcs11/autoload.h"
#include "pkcs11/records.h"
#include "worker/token_request.h"

namespace dravik_qes_core::worker {

// What the loop reaches outside itself; the defaults are the real ones.
struct TokenWorkerConfig {
  std::function<std::vector<pkcs11::ModuleCandidate>()> candidates;
  child::ProgramLocator desktop_program;     // started in its list and flags child modes
  child::ProgramLocator sealrunner_program;  // started for protocol 2
};

TokenWorkerConfig default_token_worker_config();

// Where a listed certificate was found.
struct TokenRoute {
  std::string module_path;
  std::string token_label;
  std::string token_serial;
  std::uint64_t slot_id = 0;
  std::uint8_t child_arch_flag = 0;
  std::optional<pkcs11::ProbeVendor> vendor;
  bool operator==(const TokenRoute&) const = default;
};

using RouteCache = std::unordered_map<std::string, TokenRoute>;

struct RouteRefresh {
  std::vector<pkcs11::CertInfo> certs;
  RouteCache routes;
  bool any_loaded = false;
  std::optional<pkcs11::ModuleArchError> arch_failure;
  std::vector<ModuleListing> listings;
};

// Lists every candidate module in its own child and merges the listings:
// the first module in candidate order wins a certificate.
RouteRefresh refresh_routes(const TokenWorkerConfig& config);

// The body of the "pkcs11-worker" thread: answers requests one at a time until
// every sender is gone.
void token_worker_loop(TokenReceiver requests, const TokenWorkerConfig& config);

}  // namespace dravik_qes_core::worker
