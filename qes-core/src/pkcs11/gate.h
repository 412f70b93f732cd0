// The module gate: which PKCS#11 module paths a process may load, and the audit of a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_dirs/config.h"
#include "paths/path_classify.h"
#include "pkcs11/known_modules.h"
#include "pkcs11/module_file.h"

namespace dravik_qes_core::pkcs11 {

// This build runs the Linux rules: the Linux list of known modules and the
// Linux path classes. The Windows and macOS rules remain available as the pure
// functions of module_path.h.
inline constexpr paths::Platform kGatePlatform = paths::Platform::Linux;

// The gate's answer; the byte values are part of the contract.
enum class GateResult : std::uint8_t {
  NotAbsolute = 0,
  NotKnown = 1,
  PinMismatch = 2,
  TargetOutsideSystemDir = 3,
  Allowed = 255,
};

// "not_absolute", "not_known", "pin_mismatch", "target_outside_system_dir";
// empty for Allowed.
std::string_view gate_reason_word(GateResult result);

// An approved module: its canonical path and the lower-case hexadecimal SHA-256 of its file.
struct ModulePin {
  std::string path;
  std::string sha256;
};

// The decision, and for an allowed path the module file opened while it was
// checked: load that (pkcs11_load_module, read_token_flags_raw), never the
// path again.
struct GateVerdict {
  GateResult result = GateResult::NotKnown;
  std::optional<ModuleFile> module;  // present exactly when result is Allowed

  bool allowed() const { return result == GateResult::Allowed; }
};

// The core rule: a known module whose canonical target is trusted, or the
// pinned module whose file has the pinned digest.
GateVerdict check_module_path(std::string_view path, const std::vector<KnownModule>& known,
                              const std::optional<ModulePin>& pin);

// The canonical form of a configured module path, only when the path and its
// canonical form both lie in a system folder; otherwise none.
std::optional<std::string> module_path_record(const std::optional<std::string>& path);

// config.json of the data folder, or the default settings when there is no
// data folder or the file is missing or unreadable (every error counts as
// defaults here).
app_dirs::Config module_gate_config();

// What the gate reads from outside, given explicitly.
struct GateInputs {
  std::optional<std::string> trial_token;  // DRAVIK_MODULE_TRIAL_TOKEN
  app_dirs::Config config;                 // defaults when config.json is missing or unreadable
  std::uint64_t now = 0;                   // Unix seconds
};

// The gate over given inputs: the approved module, then a valid pending trial.
GateVerdict module_gate_decide(std::string_view path, const GateInputs& inputs);

// The gate of a child process: reads DRAVIK_MODULE_TRIAL_TOKEN, config.json and
// the clock, then decides. Changes nothing.
GateVerdict child_module_gate(std::string_view path);

// For a refusal: writes "child module path rejected: {reason}\n" to standard
// error, appends a child_module_rejected audit record (silently skipped without
// a data folder or a writable log) and returns true. Allowed: returns false.
bool audit_module_event(GateResult result);

}  // namespace dravik_qes_core::pkcs11
