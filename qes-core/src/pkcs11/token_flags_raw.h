// Reading one slot's token flags through a raw load of a vetted module, on the expected token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include <p11-kit/pkcs11.h>

#include "pkcs11/expected_token.h"
#include "pkcs11/module_file.h"
#include "pkcs11/token_worker_error.h"

namespace dravik_qes_core::pkcs11 {

// Loads the module the gate let through, initialises it with a NULL argument
// (already initialised counts as success) and returns the flags of the slot's
// CK_TOKEN_INFO. With an expected token, the read follows the token to the
// slot that now holds it, or fails with TokenChanged. On success the load
// stays open until the process ends. CK_FLAGS is the platform's CK_ULONG.
std::expected<CK_FLAGS, pkcs11::TokenWorkerError> read_token_flags_raw(const ModuleFile& file, CK_SLOT_ID slot,
                                                                       const std::optional<ExpectedToken>& expected);

}  // namespace dravik_qes_core::pkcs11
