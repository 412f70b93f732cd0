// The --probe child mode: load one candidate module, list its certificates and print the result line.
#include "pkcs11/probe_child.h"

#include <unistd.h>

#include "child/child_write.h"
#include "pkcs11/certs.h"
#include "pkcs11/loader.h"
#include "pkcs11/probe_vendor.h"
#include "pkcs11/record_json.h"
#include "util/clock.h"

namespace dravik_qes_core::pkcs11 {

using child::write_fd_all;

// Takes one module path through gate, load and certificate listing, and reports to the parent
// process over standard output and the exit code. probe_gate decides with the current
// configuration and time, and probe_mode_main loads nothing until that verdict has been audited.
// Progress goes out in two steps, the loaded marker and then the result line, while error texts go
// to standard error.
GateVerdict probe_gate(std::string_view path) {
  GateInputs inputs;
  inputs.config = module_gate_config();
  inputs.now = util::unix_now();
  return module_gate_decide(path, inputs);
}

int probe_mode_main(const std::vector<std::string>& args) {
  if (args.empty()) {
    child::write_fd_all(STDERR_FILENO, "usage: --probe <module-path> [vendor]\n");
    return 2;
  }
  const std::string& path = args[0];
  // A vendor word that is not recognised counts as no vendor, not as an error.
  const std::optional<ProbeVendor> vendor = args.size() >= 2 ? probe_vendor_from_word(args[1]) : std::nullopt;

  auto verdict = probe_gate(path);
  // Has to come before the load below, which dereferences verdict.module.
  if (audit_module_event(verdict.result)) return 6;

  auto loaded = pkcs11_load_module(*verdict.module, vendor);
  if (!loaded) {
    child::write_fd_all(STDERR_FILENO, "probe error: " + pkcs11::token_worker_error_text(loaded.error()) + "\n");
    return 4;
  }
  (void)child::write_fd_all(STDOUT_FILENO, std::string(kProbeLoadedMarker) + "\n");

  ProbeResult result;
  auto scan = pkcs11_list_certs(*loaded);
  // A successful listing means a token is present, even with no certificates. NoTokenPresent is an
  // ordinary answer, reported with token_present false; other errors end with code 4.
  if (scan) {
    result.token_present = true;
    result.certs = std::move(scan->certs);
  } else if (!scan.error().is<pkcs11::TokenWorkerError::NoTokenPresent>()) {
    child::write_fd_all(STDERR_FILENO, "probe error: " + pkcs11::token_worker_error_text(scan.error()) + "\n");
    return 4;
  }

  std::string json;
  // The JSON is collected in a string first, so a serialisation failure leaves no half-written
  // result line.
  if (auto written = write_probe_result_json(result, string_sink(json)); !written) {
    child::write_fd_all(STDERR_FILENO, "probe serialize error: " + written.error() + "\n");
    return 4;
  }
  // The module is never finalised: the process ends right after this line.
  if (!child::write_fd_all(STDOUT_FILENO, std::string(kProbeResultPrefix) + json + "\n")) return 4;
  return 0;
}

}  // namespace dravik_qes_core::pkcs11
