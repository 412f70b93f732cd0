// The --probe child mode: load one candidate module, list its certificates and print the result line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkcs11/gate.h"

namespace dravik_qes_core::pkcs11 {

inline constexpr std::string_view kProbeResultPrefix = "DRAVIK_PROBE_RESULT ";
inline constexpr std::string_view kProbeLoadedMarker = "<<DRAVIK_MODULE_LOADED>>";

// The gate of the probe child. On this platform the probe passes exactly what
// the child gate passes without a trial: a known module whose canonical target
// is trusted, or the approved module pinned in config.json (canonical path and
// SHA-256). A module merely lying in a system folder is not enough.
GateVerdict probe_gate(std::string_view path);

// The arguments that follow --probe: the module path and an optional vendor
// word. Writes the loaded marker and the result line to standard output and
// returns the exit code: 0 written, 2 no path, 4 load, listing or writing
// failed, 6 refused by the gate.
int probe_mode_main(const std::vector<std::string>& args);

}  // namespace dravik_qes_core::pkcs11
