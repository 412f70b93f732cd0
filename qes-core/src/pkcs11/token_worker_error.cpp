// TokenWorkerError: the one failure type of all token work, with its texts.
#include "pkcs11/token_worker_error.h"

#include <array>

#include <fmt/format.h>

#include "pkcs11/debug_quote.h"

namespace dravik_qes_core::pkcs11 {
namespace {

using E = TokenWorkerError;

// Joins a set of lambdas into one visitor for std::visit, with overload resolution picking the
// lambda for the variant held. Both text functions below build on it.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Indexed by kind(), so the order must match Variant and Kind: index 8 is "DerParse" in all three.
// A name left out would still compile, shifting the later names and leaving the last entry empty.
constexpr std::array<std::string_view, 24> kNames = {
    "ModuleLoadFailed",      "NoTokenPresent",     "Session",
    "CertNotFound",          "PrivateKeyNotFound", "KeyResolutionFailed",
    "UnsupportedKeyType",    "DigestLengthMismatch", "DerParse",
    "LoginFailed",           "TokenChanged",       "TokenInfoUnreadable",
    "WorkerProtocolMismatch", "PinRequired",       "WorkerDead",
    "NoUsableMiddleware",    "ModuleArch",         "NoTokenPresentArch",
    "PinLocked",             "PinExpired",         "FinalTryNotConfirmed",
    "PerSignatureAuthRequired", "Sealrunner",      "SealrunnerLost",
};

}  // namespace

// The names appear in both the display and the Debug text of a Sealrunner error, so renaming one
// changes both.
std::string_view proto3_error_code_name(Proto3ErrorCode code) {
  switch (code) {
    case Proto3ErrorCode::Protocol: return "Protocol";
    case Proto3ErrorCode::ModuleRejected: return "ModuleRejected";
    case Proto3ErrorCode::DlOpen: return "DlOpen";
    case Proto3ErrorCode::Pkcs11: return "Pkcs11";
    case Proto3ErrorCode::TokenChanged: return "TokenChanged";
    case Proto3ErrorCode::PinIncorrect: return "PinIncorrect";
    case Proto3ErrorCode::PinLocked: return "PinLocked";
    case Proto3ErrorCode::PinExpired: return "PinExpired";
    case Proto3ErrorCode::PinInvalid: return "PinInvalid";
    case Proto3ErrorCode::FinalTryNotConfirmed: return "FinalTryNotConfirmed";
    case Proto3ErrorCode::KeyResolution: return "KeyResolution";
    case Proto3ErrorCode::UnsupportedKey: return "UnsupportedKey";
    case Proto3ErrorCode::DigestMismatch: return "DigestMismatch";
    case Proto3ErrorCode::PerSignatureAuthRequired: return "PerSignatureAuthRequired";
    case Proto3ErrorCode::ContextLoginFailed: return "ContextLoginFailed";
    case Proto3ErrorCode::TokenRemoved: return "TokenRemoved";
    case Proto3ErrorCode::FlagsUnreadable: return "FlagsUnreadable";
  }
  // Reached only by a value outside the enumerators, which a cast can produce. With no default
  // case, compilers can warn when a new code has no name.
  return "Protocol";
}

// Checks the range before the cast, so a raw byte becomes a code only if an enumerator exists for
// it: 5 gives TokenChanged, 0 and 18 give none.
std::optional<Proto3ErrorCode> proto3_error_code_from_byte(std::uint8_t value) {
  // The codes run from 1 to 17 without gaps, which is why two comparisons are enough. A new code
  // has to raise the upper bound too.
  if (value < 1 || value > 17) return std::nullopt;
  return static_cast<Proto3ErrorCode>(value);
}

std::string_view sealrunner_lost_reason_name(SealrunnerLostReason reason) {
  switch (reason) {
    case SealrunnerLostReason::Spawn: return "Spawn";
    case SealrunnerLostReason::Exited: return "Exited";
    case SealrunnerLostReason::Timeout: return "Timeout";
    case SealrunnerLostReason::Protocol: return "Protocol";
  }
  // Same fallback as for the error codes, for a value that matches no enumerator.
  return "Protocol";
}

std::string_view token_worker_error_name(const TokenWorkerError& error) {
  // The kind is the variant's index, so a PinLocked error looks up entry 18. The view points at a
  // string literal and stays valid after the error is gone.
  return kNames[static_cast<std::size_t>(error.kind())];
}

std::string token_worker_error_text(const TokenWorkerError& error) {
  // There is no catch-all lambda here, so a new variant without its own text fails to compile.
  return std::visit(
      Overloaded{
          [](const E::ModuleLoadFailed& v) {
            // The path goes in as it is; the Debug form below quotes it instead.
            return fmt::format("module load failed: {}: {}", v.path, pkcs11_error_text(v.source));
          },
          [](const E::NoTokenPresent&) { return std::string("no token present in any slot"); },
          [](const E::Session& v) { return fmt::format("PKCS#11 session error: {}", pkcs11_error_text(v.error)); },
          [](const E::CertNotFound& v) { return fmt::format("certificate not found: {}", v.text); },
          [](const E::PrivateKeyNotFound& v) {
            return fmt::format("private key not found for cert thumbprint {}", v.thumbprint);
          },
          [](const E::KeyResolutionFailed& v) {
            return fmt::format("signing key could not be uniquely resolved: {}", v.text);
          },
          [](const E::UnsupportedKeyType& v) { return fmt::format("unsupported signing key type: {}", v.text); },
          [](const E::DigestLengthMismatch& v) {
            return fmt::format("digest does not match the signing key: {}", v.text);
          },
          [](const E::DerParse& v) { return fmt::format("DER parse error: {}", v.text); },
          [](const E::LoginFailed&) { return std::string("login failed (wrong PIN or token blocked)"); },
          [](const E::TokenChanged&) { return std::string("selected token is no longer present or has changed"); },
          [](const E::TokenInfoUnreadable&) { return std::string("token information could not be read"); },
          [](const E::WorkerProtocolMismatch&) { return std::string("sealrunner protocol mismatch"); },
          [](const E::PinRequired&) { return std::string("PIN required but not provided"); },
          [](const E::WorkerDead&) { return std::string("PKCS#11 worker thread unavailable"); },
          [](const E::NoUsableMiddleware&) { return std::string("no usable PKCS#11 middleware could be loaded"); },
          [](const E::ModuleArch& v) {
            return fmt::format("module architecture unsupported: {}", module_arch_error_text(v.error));
          },
          [](const E::NoTokenPresentArch& v) {
            return fmt::format("no token present; another module could not be started: {}",
                               module_arch_error_text(v.error));
          },
          [](const E::PinLocked&) { return std::string("PIN locked"); },
          [](const E::PinExpired&) { return std::string("PIN expired"); },
          [](const E::FinalTryNotConfirmed&) { return std::string("final PIN try not confirmed"); },
          [](const E::PerSignatureAuthRequired&) { return std::string("key requires a PIN for every signature"); },
          [](const E::Sealrunner& v) {
            // The return value is printed in hexadecimal without padding: TokenRemoved with 0xE0
            // reads "sealrunner error TokenRemoved (rv 0xe0)".
            return fmt::format("sealrunner error {} (rv 0x{:x})", proto3_error_code_name(v.code), v.rv);
          },
          [](const E::SealrunnerLost& v) {
            return fmt::format("sealrunner lost: {}", sealrunner_lost_reason_name(v.reason));
          },
      },
      error.variant());
}

std::string token_worker_error_debug(const TokenWorkerError& error) {
  // Held as a std::string because the catch-all lambda returns it, and std::visit needs the same
  // return type from every lambda.
  const std::string name(token_worker_error_name(error));
  // Variants without fields fall to the generic lambda at the end, which yields the bare name; a
  // lambda for an exact type wins over it. A new variant with fields therefore compiles without a
  // case here, but its fields would not be shown.
  return std::visit(
      Overloaded{
          [](const E::ModuleLoadFailed& v) {
            // Doubled braces are how fmt writes a literal brace, so the result reads
            // ModuleLoadFailed { path: ..., source: ... }.
            return fmt::format("ModuleLoadFailed {{ path: {}, source: {} }}", debug_quote(v.path),
                               pkcs11_error_debug(v.source));
          },
          [](const E::Session& v) { return fmt::format("Session({})", pkcs11_error_debug(v.error)); },
          [&](const E::CertNotFound& v) { return fmt::format("{}({})", name, debug_quote(v.text)); },
          [&](const E::PrivateKeyNotFound& v) { return fmt::format("{}({})", name, debug_quote(v.thumbprint)); },
          [&](const E::KeyResolutionFailed& v) { return fmt::format("{}({})", name, debug_quote(v.text)); },
          [&](const E::UnsupportedKeyType& v) { return fmt::format("{}({})", name, debug_quote(v.text)); },
          [&](const E::DigestLengthMismatch& v) { return fmt::format("{}({})", name, debug_quote(v.text)); },
          [&](const E::DerParse& v) { return fmt::format("{}({})", name, debug_quote(v.text)); },
          [&](const E::ModuleArch& v) { return fmt::format("{}({})", name, module_arch_error_name(v.error)); },
          [&](const E::NoTokenPresentArch& v) {
            return fmt::format("{}({})", name, module_arch_error_name(v.error));
          },
          [](const E::Sealrunner& v) {
            // Here the return value is decimal, unlike in the display text: 0xE0 appears as 224.
            return fmt::format("Sealrunner {{ code: {}, rv: {} }}", proto3_error_code_name(v.code), v.rv);
          },
          [](const E::SealrunnerLost& v) {
            return fmt::format("SealrunnerLost({})", sealrunner_lost_reason_name(v.reason));
          },
          [&](const auto&) { return name; },
      },
      error.variant());
}

std::optional<TokenWorkerError> bad_cpu_type(std::string_view text) {
  // The phrase may stand anywhere in the text, so a program path or other output around it does
  // not matter.
  if (text.find("Bad CPU type in executable") == std::string_view::npos) return std::nullopt;
  return TokenWorkerError(TokenWorkerError::ModuleArch{ModuleArchError::NoCommonArch});
}

TokenWorkerError child_program_error(const child::ChildProgramError& error) {
  // Only the text is carried over, so the display form reads "DER parse error: " followed by it,
  // and callers see the kind DerParse.
  return TokenWorkerError(TokenWorkerError::DerParse{error.text});
}

}  // namespace dravik_qes_core::pkcs11
