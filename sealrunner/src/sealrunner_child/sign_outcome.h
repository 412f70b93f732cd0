// SignOutcome: the result of one signing run, with its result line and exit code.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dravik_qes_core::sealrunner_child {

struct Signed {
  std::vector<std::uint8_t> signature;  // empty in verify-only mode
};
struct TokenChanged {};
struct DlopenFailed {
  std::string text;
};
struct PinIncorrect {};
struct PinLocked {};
struct Pkcs11Failed {
  std::string label;  // the PKCS#11 function, such as "C_Login"
  std::uint64_t rv = 0;
};
struct KeyResolutionFailed {
  std::string text;  // Turkish
};
struct UnsupportedKeyType {
  std::string text;  // Turkish
};
struct DigestKeyMismatch {
  std::string text;  // Turkish
};

using SignOutcome = std::variant<Signed, TokenChanged, DlopenFailed, PinIncorrect, PinLocked, Pkcs11Failed,
                                 KeyResolutionFailed, UnsupportedKeyType, DigestKeyMismatch>;

// The line for standard error, with its line feed: "sealrunner: PIN_INCORRECT\n", ...
std::string outcome_line(const SignOutcome& outcome, bool verify_only);

// 0, 10, 5, 3, 3, 4, 6, 7, 8 in the order of the variants.
int outcome_exit_code(const SignOutcome& outcome);

}  // namespace dravik_qes_core::sealrunner_child
