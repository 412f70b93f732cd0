// The expected-token value handed to children, and finding the slot that now holds that token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <p11-kit/pkcs11.h>

namespace dravik_qes_core::pkcs11 {

// The token a child must act on: the cleaned serial and label of its TokenIdentity.
struct ExpectedToken {
  std::string serial;
  std::string label;
  bool operator==(const ExpectedToken&) const = default;
};

// Lower-case hexadecimal of the serial's bytes, ':', lower-case hexadecimal of
// the label's bytes (serial first): serial "12", label "AB" give "3132:4142".
std::string expected_token_env_value(std::string_view serial, std::string_view label);

// The inverse, as every reader of DRAVIK_EXPECT_TOKEN decodes it: split at the
// first ':'; each half an even number of hexadecimal digits (either case)
// whose bytes are valid UTF-8. None when malformed.
std::optional<ExpectedToken> parse_expected_token_env_value(std::string_view value);

struct SlotResolution {
  enum class Outcome { Found, NotFound, Unreadable };
  Outcome outcome = Outcome::NotFound;
  CK_SLOT_ID slot = 0;     // Found: the slot that holds the token
  std::uint64_t rv = 0;    // Unreadable: the return value of the failed read
};

// Whether the given slot still holds the expected token and, with a serial to
// look for, which other slot does after a re-plug. An ambiguous search
// (two matching tokens) finds nothing.
SlotResolution resolve_expected_slot(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot, std::string_view serial,
                                     std::string_view label);

}  // namespace dravik_qes_core::pkcs11
