// The result lines and exit codes of a signing run.
#include "sealrunner_child/sign_outcome.h"

#include <fmt/format.h>

namespace dravik_qes_core::sealrunner_child {

namespace {

// Turns a SignOutcome into its result line and its exit code. Both functions visit the variant
// with a set of lambdas that Overloaded merges into one callable, and the type of the stored
// alternative picks the lambda. Neither set has a catch-all, so a new alternative in SignOutcome
// does not compile until both functions handle it.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

// verify_only matters only for Signed. Return values are padded to eight hex digits, so 5 prints
// as 0x00000005.
std::string outcome_line(const SignOutcome& outcome, bool verify_only) {
  return std::visit(
      Overloaded{
          [&](const Signed& s) {
            // A verify-only run has an empty signature, so a byte count would mean nothing there.
            return verify_only ? std::string("sealrunner: VERIFY OK\n")
                               : fmt::format("sealrunner: OK ({} bytes signature)\n", s.signature.size());
          },
          [](const TokenChanged&) { return std::string("sealrunner: TOKEN_CHANGED (PIN not sent)\n"); },
          [](const DlopenFailed& f) { return fmt::format("sealrunner: dlopen failed: {}\n", f.text); },
          [](const PinIncorrect&) { return std::string("sealrunner: PIN_INCORRECT\n"); },
          [](const PinLocked&) { return std::string("sealrunner: PIN_LOCKED — PUK needed to unlock\n"); },
          [](const Pkcs11Failed& f) { return fmt::format("sealrunner: {} rv=0x{:08x}\n", f.label, f.rv); },
          [](const KeyResolutionFailed& f) { return fmt::format("sealrunner: KEY_RESOLUTION_FAILED — {}\n", f.text); },
          [](const UnsupportedKeyType& f) { return fmt::format("sealrunner: UNSUPPORTED_KEY_TYPE: {}\n", f.text); },
          [](const DigestKeyMismatch& f) { return fmt::format("sealrunner: DIGEST_KEY_MISMATCH: {}\n", f.text); },
      },
      outcome);
}

// A wrong and a locked PIN share exit code 3; only the result line tells them apart.
int outcome_exit_code(const SignOutcome& outcome) {
  return std::visit(Overloaded{
                        [](const Signed&) { return 0; },
                        [](const TokenChanged&) { return 10; },
                        [](const DlopenFailed&) { return 5; },
                        [](const PinIncorrect&) { return 3; },
                        [](const PinLocked&) { return 3; },
                        [](const Pkcs11Failed&) { return 4; },
                        [](const KeyResolutionFailed&) { return 6; },
                        [](const UnsupportedKeyType&) { return 7; },
                        [](const DigestKeyMismatch&) { return 8; },
                    },
                    outcome);
}

}  // namespace dravik_qes_core::sealrunner_child
