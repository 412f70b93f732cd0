// The expected-token check: is the token in the slot still the one the user chose, and where did it go.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "pkcs11/expected_token.h"
#include "pkcs11/records.h"

namespace dravik_qes_core::sealrunner_child {

using pkcs11::ExpectedToken;

// DRAVIK_EXPECT_TOKEN: hex(serial) ":" hex(label), either case, each half
// valid UTF-8; none when malformed (the same reader as every other child).
std::optional<ExpectedToken> expected_token_parse(std::string_view value);

// With an expected serial, the serial alone decides; without one, the token
// must have no serial either and the expected label.
bool token_identity_matches(const pkcs11::TokenIdentity& token, const ExpectedToken& expected);

struct TokenCheck {
  enum class Outcome : std::uint8_t { Matches, Changed, Unreadable };
  Outcome outcome = Outcome::Changed;
  std::uint64_t rv = 0;  // Unreadable: the return value of C_GetTokenInfo (all bits set when it is missing)
};

// Reads the slot's token information (and the slot description when the
// module has C_GetSlotInfo) and applies the match rule. A slot or token that
// is gone counts as Changed.
TokenCheck token_matches_expected(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot, const ExpectedToken& expected);

// The slot that holds the expected token now: the given slot when it matches,
// else, with a known serial, the one slot whose serial and label both equal
// the expected ones among the first 64 slots with a token.
pkcs11::SlotResolution resolve_expected_slot(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot,
                                             const ExpectedToken& expected);

}  // namespace dravik_qes_core::sealrunner_child
