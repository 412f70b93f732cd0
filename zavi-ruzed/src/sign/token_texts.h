// Turkish texts for card, driver and signing-child failures and for the pre-sign certificate verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkcs11/module_arch_error.h"
#include "pkcs11/token_worker_error.h"

namespace dravik_zozo_derez::sign {

// What the pre-sign certificate gate found, as far as the texts need it.
struct GateOutcome {
  bool stale_revocation_evidence = false;
  bool gate_disabled = false;
  bool verified_through_added_root = false;
  std::uint8_t network = 2;      // 0 no connection, 1 connected, 2 not determined
  std::uint8_t cert_status = 0;  // 0 fine, 1 expired, 2 not yet valid, 3 revoked, 4 suspended,
                                 // 5 chain not trusted, 6 revocation unchecked, 7 unreadable
};

std::string token_error_message(const dravik_qes_core::pkcs11::TokenWorkerError& error);
std::string_view module_arch_message(dravik_qes_core::pkcs11::ModuleArchError kind);
std::optional<std::string> cert_status_message(std::uint8_t status, std::uint8_t network);
std::optional<std::string> revocation_unverified_notice(const GateOutcome& outcome);
// The message so far, with the added-root sentence appended (after one blank)
// or alone, when the chain ended in a root the user added and nothing else
// stands against the certificate; otherwise unchanged.
std::optional<std::string> added_root_notice(std::optional<std::string> so_far, const GateOutcome& outcome);

}  // namespace dravik_zozo_derez::sign
