// The program's first decision: which of its six roles this process plays,
// and the child modes' hand-over to their subsystems.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dravik_zozo_derez::app {

enum class EntryMode { Probe, ListCerts, TokenFlags, PcscStatus, VerifyChild, Windowed };

struct EntrySelection {
  EntryMode mode = EntryMode::Windowed;
  std::vector<std::string> probe_args;  // the arguments after --probe
  std::string module_path;              // ListCerts and TokenFlags
};

// Reads one environment variable as the system gives it (bytes); none when unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvReader process_env();

inline constexpr int kModuleRejectedExit = 6;
inline constexpr int kVerifyChildFailedExit = 2;
// A child mode whose subsystem is not part of this build.
inline constexpr int kModeUnavailableExit = 1;

// The fixed order of tests: --probe as the first argument, DRAVIK_LIST_CERTS_MODULE
// and DRAVIK_TOKEN_FLAGS_MODULE set and not empty, DRAVIK_PCSC_STATUS and
// DRAVIK_VERIFY_CHILD exactly "1"; else the windowed application.
EntrySelection select_entry_mode(const std::vector<std::string>& args, const EnvReader& env);

// Runs a child mode and answers its exit code. Installs no logger, crash hook
// or crash-report client, and creates no log folder.
int run_child_mode(const EntrySelection& selection, const EnvReader& env);

}  // namespace dravik_zozo_derez::app
