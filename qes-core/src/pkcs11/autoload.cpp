// The ordered list of PKCS#11 modules the program tries when it looks for a token.
#include "pkcs11/autoload.h"

#include <mutex>
#include <set>

#include <sys/stat.h>

#include "app_dirs/digest.h"
#include "audit/audit_log.h"
#include "pkcs11/gate.h"
#include "pkcs11/module_path.h"

namespace dravik_qes_core::pkcs11 {
namespace {

std::mutex g_reported_mutex;
std::set<std::string>& reported_hashes() {
  // Allocated once and never destroyed, so it stays usable while other statics are torn down at
  // exit. Callers must hold g_reported_mutex.
  static auto* set = new std::set<std::string>();
  return *set;
}

// True the first time the hash is seen in this process; check and insertion
// happen under one lock.
bool first_report(const std::string& hash) {
  std::lock_guard lock(g_reported_mutex);
  return reported_hashes().insert(hash).second;
}

}  // namespace

std::vector<ModuleCandidate> module_autoload_candidates(const std::vector<KnownModule>& known) {
  std::vector<ModuleCandidate> out;
  for (const auto& entry : known) {
    struct stat st {};
    // A known module that is not installed is an ordinary case and is passed over silently.
    if (::stat(entry.path.c_str(), &st) != 0) continue;
    const auto canonical = canonical_module_path(entry.path);
    // Trust is judged on the canonical path, but the candidate keeps the path as listed.
    if (!canonical || !module_path_trusted(*canonical, known, kGatePlatform)) continue;
    out.push_back(ModuleCandidate{entry.path, entry.vendor});
  }

  const app_dirs::Config config = module_gate_config();
  // Both settings are needed: a path without a digest adds nothing.
  if (config.pkcs11_module_path && config.pkcs11_module_sha256) {
    const auto digest = app_dirs::file_sha256_hex(*config.pkcs11_module_path);
    // An unreadable file or a different digest leaves the known modules as the whole result,
    // without an audit record.
    if (digest && *digest == *config.pkcs11_module_sha256) {
      // Inserted at the front so it is tried before the known modules, with no vendor since the
      // configuration gives none here.
      out.insert(out.begin(), ModuleCandidate{*config.pkcs11_module_path, std::nullopt});
      if (first_report(*config.pkcs11_module_sha256)) {
        audit::AuditEvent event{audit::AuditAction::ManualPkcs11ModuleAutoloaded};
        event.success = true;
        event.error = "config_override_autoloaded";
        event.cert_thumbprint = *config.pkcs11_module_sha256;
        event.role = "unknown";
        audit::audit_record(event);
      }
    }
  }
  return out;
}

std::vector<ModuleCandidate> module_autoload_candidates() {
  return module_autoload_candidates(known_pkcs11_modules(kGatePlatform));
}

}  // namespace dravik_qes_core::pkcs11
