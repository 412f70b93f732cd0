// Mode selection and the child modes.
#include "app/entry.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string_view>

#include "pkcs11/gate.h"
#include "pkcs11/probe_child.h"
#include "worker/cert_list_child.h"
#include "worker/token_flags_child.h"
#include "reader/pcsc_child.h"
#include "util/utf8.h"
#include "verify_child/child_main.h"

namespace dravik_zozo_derez::app {

namespace {

bool is_set(const EnvReader& env, const char* name) {
  auto v = env(name);
  return v && !v->empty();
}

bool is_one(const EnvReader& env, const char* name) {
  auto v = env(name);
  return v && *v == "1";
}

// Unicode text of a variable; a value that is not valid UTF-8 counts as absent.
std::optional<std::string> env_text(const EnvReader& env, const char* name) {
  auto v = env(name);
  if (!v || !dravik_qes_core::util::utf8_valid(*v)) return std::nullopt;
  return v;
}

// The module gate of the listing and token-flag modes. True when the module
// was refused: the reason line and the audit record are written by then.
}  // namespace

EnvReader process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

EntrySelection select_entry_mode(const std::vector<std::string>& args, const EnvReader& env) {
  EntrySelection s;
  if (args.size() >= 2 && args[1] == "--probe") {
    s.mode = EntryMode::Probe;
    s.probe_args.assign(args.begin() + 2, args.end());
  } else if (is_set(env, "DRAVIK_LIST_CERTS_MODULE")) {
    s.mode = EntryMode::ListCerts;
    s.module_path = *env("DRAVIK_LIST_CERTS_MODULE");
  } else if (is_set(env, "DRAVIK_TOKEN_FLAGS_MODULE")) {
    s.mode = EntryMode::TokenFlags;
    s.module_path = *env("DRAVIK_TOKEN_FLAGS_MODULE");
  } else if (is_one(env, "DRAVIK_PCSC_STATUS")) {
    s.mode = EntryMode::PcscStatus;
  } else if (is_one(env, "DRAVIK_VERIFY_CHILD")) {
    s.mode = EntryMode::VerifyChild;
  }
  return s;
}

int run_child_mode(const EntrySelection& selection, const EnvReader& env) {
  // On Linux a child needs no preparation: no error dialogs exist to turn
  // off, and no thread message queue is needed.
  switch (selection.mode) {
    case EntryMode::Probe:
      return dravik_qes_core::pkcs11::probe_mode_main(selection.probe_args);

    case EntryMode::ListCerts: {
      // The gate opens the module file once; the child loads exactly that file.
      auto verdict = dravik_qes_core::pkcs11::child_module_gate(selection.module_path);
      if (dravik_qes_core::pkcs11::audit_module_event(verdict.result)) return kModuleRejectedExit;
      return dravik_qes_core::worker::list_certs_child_main(*verdict.module, STDOUT_FILENO);
    }

    case EntryMode::TokenFlags: {
      auto verdict = dravik_qes_core::pkcs11::child_module_gate(selection.module_path);
      if (dravik_qes_core::pkcs11::audit_module_event(verdict.result)) return kModuleRejectedExit;
      // Read only after the gate allowed the module, in this order.
      std::optional<std::string> slot = env_text(env, "DRAVIK_TOKEN_FLAGS_SLOT");
      std::optional<std::string> expected = env_text(env, "DRAVIK_EXPECT_TOKEN");
      return dravik_qes_core::worker::token_flags_child_main(*verdict.module, slot, expected, STDOUT_FILENO);
    }

    case EntryMode::PcscStatus:
      return dravik_sistem_kontrol::reader::pcsc_child_main();

    case EntryMode::VerifyChild:
      dravik_zozo_derez::verify_child::verify_child_exit(dravik_zozo_derez::verify_child::verify_child_main());

    case EntryMode::Windowed:
      break;
  }
  return kModeUnavailableExit;
}

}  // namespace dravik_zozo_derez::app
