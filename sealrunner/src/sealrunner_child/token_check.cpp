// The expected-token check over the module's raw function list.
#include "sealrunner_child/token_check.h"

#include "pkcs11/slot_identity.h"

namespace dravik_qes_core::sealrunner_child {

namespace {

// Decides whether the token in a slot is the expected one, by reading its identity through the
// module's function list and comparing serial or label. The codes below mean that the slot or
// token is gone, which counts as a changed token; other read failures are passed on with their
// code.
bool slot_gone(std::uint64_t rv) {
  return rv == CKR_SLOT_ID_INVALID || rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT ||
         rv == CKR_TOKEN_NOT_RECOGNIZED;
}

}  // namespace

std::optional<ExpectedToken> expected_token_parse(std::string_view value) {
  return pkcs11::parse_expected_token_env_value(value);
}

bool token_identity_matches(const pkcs11::TokenIdentity& token, const ExpectedToken& expected) {
  if (!expected.serial.empty()) return token.serial == expected.serial;
  // A token that does report a serial is refused here even when its label is equal.
  return token.serial.empty() && token.label == expected.label;
}

TokenCheck token_matches_expected(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot, const ExpectedToken& expected) {
  using O = TokenCheck::Outcome;
  auto identity = pkcs11::read_slot_identity(functions, slot);
  if (!identity) {
    // A missing function says nothing about the token, so it goes to Unreadable.
    if (identity.error() != pkcs11::kRvFunctionMissing && slot_gone(identity.error())) return TokenCheck{O::Changed, 0};
    return TokenCheck{O::Unreadable, identity.error()};
  }
  return TokenCheck{token_identity_matches(*identity, expected) ? O::Matches : O::Changed, 0};
}

pkcs11::SlotResolution resolve_expected_slot(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot,
                                             const ExpectedToken& expected) {
  return pkcs11::resolve_expected_slot(functions, slot, expected.serial, expected.label);
}

}  // namespace dravik_qes_core::sealrunner_child
