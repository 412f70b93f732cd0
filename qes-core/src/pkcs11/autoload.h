// The ordered list of PKCS#11 modules the program tries when it looks for a token.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkcs11/known_modules.h"
#include "pkcs11/probe_vendor.h"

namespace dravik_qes_core::pkcs11 {

struct ModuleCandidate {
  std::string path;
  std::optional<ProbeVendor> vendor;
  bool operator==(const ModuleCandidate&) const = default;
};

// The approved module of config.json first (when its file has the approved
// digest; its location is left to the gate of the child that loads it), then
// the known modules present here whose canonical target is trusted. The first
// time a process puts an approved module in front, it appends a
// manual_pkcs11_module_autoloaded audit record for that digest.
std::vector<ModuleCandidate> module_autoload_candidates();

// The same over a given known list (the one above uses the build's list).
std::vector<ModuleCandidate> module_autoload_candidates(const std::vector<KnownModule>& known);

}  // namespace dravik_qes_core::pkcs11
