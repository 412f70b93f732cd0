// The card side of protocol 3: loading the module, opening the session and logging in once, and signing digests in it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "pkcs11/module_file.h"
#include "sealrunner_child/card_key.h"
#include "sealrunner_child/token_check.h"

namespace dravik_qes_core::sealrunner_child {

// What goes into an ERROR frame: the code (1..17), the return value and, when known, the token flags.
struct Proto3Error {
  std::uint8_t code = 1;
  std::uint64_t rv = 0;
  std::optional<std::uint64_t> flags;
};

// The session the child keeps for its whole life.
struct Proto3SessionState {
  CK_FUNCTION_LIST* functions = nullptr;
  CK_SLOT_ID slot = 0;  // the requested slot, then the resolved one
  CK_SESSION_HANDLE session = 0;
  bool open = false;
  bool logged_in = false;
};

struct Proto3Key {
  CK_OBJECT_HANDLE handle = 0;
  KeyKind kind = KeyKind::Rsa;
  bool always_authenticate = false;
};

struct Proto3LoginSettings {
  std::span<const std::uint8_t> ckaid;
  std::optional<KeyKind> requested;
  ExpectedToken expected;
};

// Loads the module the gate let through: 3 when it cannot be loaded or has no
// C_GetFunctionList, 4 when that fails.
std::expected<CK_FUNCTION_LIST*, Proto3Error> proto3_load_module(const pkcs11::ModuleFile& module);

// Initialise, resolve the expected token's slot, open a read-only session,
// check the token, check the PIN state, log in, find the key and its kind.
std::expected<Proto3Key, Proto3Error> session_and_login(Proto3SessionState& state, const Proto3LoginSettings& settings,
                                                        std::uint8_t confirm, std::span<const std::uint8_t> pin);

// One signature in the logged-in session; `pin` only for an always-authenticate key.
std::expected<std::vector<std::uint8_t>, Proto3Error> proto3_sign(Proto3SessionState& state, const Proto3Key& key,
                                                                  const ExpectedToken& expected,
                                                                  std::span<const std::uint8_t> pin,
                                                                  std::span<const std::uint8_t> digest);

// The code for a failed C_Login.
std::uint8_t proto3_error_code(CK_RV login_rv, bool flags_known, CK_FLAGS flags);

// The code for a failed C_GetTokenInfo of a flags request: 16 when the card is gone (pulled out, its session
// closed), 17 when it is there but its flags cannot be read.
std::uint8_t proto3_flags_error_code(CK_RV rv);

// Logs out when logged in and closes the session when open; clears both flags.
void proto3_close_session(Proto3SessionState& state);

}  // namespace dravik_qes_core::sealrunner_child
