// The certificate-list child mode: the child that lists one module's certificates, and its parent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "child/child_program_locator.h"
#include "pkcs11/module_file.h"
#include "pkcs11/records.h"
#include "pkcs11/token_worker_error.h"

namespace dravik_qes_core::worker {

inline constexpr const char* kListCertsModuleEnv = "DRAVIK_LIST_CERTS_MODULE";
inline constexpr const char* kModuleTrialTokenEnv = "DRAVIK_MODULE_TRIAL_TOKEN";

// Markers on a child mode's standard output, searched as substrings.
inline constexpr std::string_view kModuleLoadedMarker = "<<DRAVIK_MODULE_LOADED>>";
inline constexpr std::string_view kNoTokenMarker = "<<DRAVIK_NO_TOKEN>>";
inline constexpr std::string_view kTokenInfoUnreadableMarker = "<<DRAVIK_TOKEN_INFO_UNREADABLE>>";
inline constexpr std::string_view kAllSlotsFailedMarker = "<<DRAVIK_ALL_SLOTS_FAILED>>";
inline constexpr std::string_view kListJsonBegin = "<<DRAVIK_LIST_JSON_BEGIN>>";
inline constexpr std::string_view kListJsonEnd = "<<DRAVIK_LIST_JSON_END>>";

// The ListFailed texts that still count as a loaded module.
inline constexpr std::string_view kListFailedTokenInfo = "list subprocess: token info unreadable";
inline constexpr std::string_view kListFailedAllSlots = "list subprocess: all token slots failed";

// The child: loads the module the gate let through, lists its certificates and
// writes the markers and the JSON block to `out_fd`. Returns the exit code:
// 0 a block was written, 3 the list could not be written as JSON, 4 listing
// failed, 5 the module did not load.
int list_certs_child_main(const pkcs11::ModuleFile& module, int out_fd);

// What the parent made of one listing child.
struct CertListOutcome {
  struct Certs {
    std::vector<pkcs11::CertInfo> certs;
  };
  struct NoToken {};
  struct TimedOut {
    bool module_loaded = false;
  };
  struct ListFailed {
    std::string text;
  };
  struct Failed {
    pkcs11::TokenWorkerError error;
    std::optional<int> signal;  // the signal that ended the child, when one did
  };
  std::variant<Certs, NoToken, TimedOut, ListFailed, Failed> value;

  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
};

// Debug form for log lines: Certs([..3 certs]), NoToken, TimedOut { module_loaded: true }, ...
std::string cert_list_outcome_debug(const CertListOutcome& outcome);

struct CertListRun {
  CertListOutcome outcome;
  // 0 when a child program was started, 2 when the listing ended before one could be.
  std::uint8_t child_arch_flag = 0;
};

// The parent: starts `program` in the list child mode for the module (with the
// trial token only when one is given), waits at most 12 seconds and reads the
// markers and the block.
CertListRun list_certificates_via_child(const std::string& module_path, const std::optional<std::string>& trial_token,
                                        const child::ProgramLocator& program = child::own_exe_locator());

// The same over the outputs of a child that exited (exposed for tests of the rules).
CertListOutcome read_list_child_output(const std::string& module_path, std::string_view stdout_bytes,
                                       std::string_view stderr_bytes, std::optional<int> code,
                                       std::optional<int> signal);

}  // namespace dravik_qes_core::worker
