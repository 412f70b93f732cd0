// The module probe, parent side: every candidate module tried in its own --probe child, the answers combined.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child/child_program_locator.h"
#include "pkcs11/autoload.h"
#include "pkcs11/records.h"

namespace dravik_qes_core::pkcs11 {

struct ProbeOutcome {
  bool middleware_found = false;          // exactly when `middleware` is set
  std::optional<std::string> middleware;  // display name of the candidate that answered
  bool token_present = false;
  std::vector<CertInfo> certs;            // each thumbprint once, in candidate order
  bool operator==(const ProbeOutcome&) const = default;
};

// Probes the candidates of module_autoload_candidates with the running program.
// At most 10 seconds per candidate; never fails (problems are logged).
ProbeOutcome probe_module_in_child();

// The same over given candidates and a given program to start with --probe.
ProbeOutcome probe_module_in_child(const std::vector<ModuleCandidate>& candidates,
                                   const child::ProgramLocator& program);

// The result line of a probe child's output: the last line of at least 20
// bytes that begins with "DRAVIK_PROBE_RESULT " (the walk stops at the first
// such line from the end), read as a ProbeResult. None when there is none or
// its JSON cannot be read.
std::optional<ProbeResult> probe_result_from_output(std::string_view stdout_text);

}  // namespace dravik_qes_core::pkcs11
