// One signing run on the card: load the module, find the expected token, log in, find the key, sign.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "pkcs11/module_file.h"
#include "sealrunner_child/card_key.h"
#include "sealrunner_child/sign_outcome.h"
#include "sealrunner_child/token_check.h"

namespace dravik_qes_core::sealrunner_child {

struct SignRequest {
  std::span<const std::uint8_t> pin;
  std::span<const std::uint8_t> digest;  // empty in verify-only mode
  std::span<const std::uint8_t> ckaid;   // may be empty
  std::optional<KeyKind> key_kind;       // none when not requested
  bool verify_only = false;
  CK_SLOT_ID slot_id = 0;
  ExpectedToken expected;
};

// Runs the request against the module file that the module gate let through
// (loaded through that descriptor, never by path again). Progress lines go to
// standard error. The PIN reaches only a token that passed the expected-token
// check after its session was opened.
SignOutcome sign_with_token(const pkcs11::ModuleFile& module, const SignRequest& request);

struct KeySearch {
  int count = 0;  // 0, 1 or 2 (2 meaning more than one)
  CK_OBJECT_HANDLE first = 0;
};

// Private keys with the CKA_ID (all private keys when it is empty), asking for at most two.
std::variant<KeySearch, SignOutcome> find_private_key(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session,
                                                      std::span<const std::uint8_t> ckaid);

}  // namespace dravik_qes_core::sealrunner_child
