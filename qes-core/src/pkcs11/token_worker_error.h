// TokenWorkerError: the one failure type of all token work, with its texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "child/child_error.h"
#include "pkcs11/module_arch_error.h"
#include "pkcs11/pkcs11_error.h"

namespace dravik_qes_core::pkcs11 {

// The failure code of a protocol-3 error frame from sealrunner. There is no 0;
// values outside 1..17 are never a code.
enum class Proto3ErrorCode : std::uint8_t {
  Protocol = 1,
  ModuleRejected = 2,
  DlOpen = 3,
  Pkcs11 = 4,
  TokenChanged = 5,
  PinIncorrect = 6,
  PinLocked = 7,
  PinExpired = 8,
  PinInvalid = 9,
  FinalTryNotConfirmed = 10,
  KeyResolution = 11,
  UnsupportedKey = 12,
  DigestMismatch = 13,
  PerSignatureAuthRequired = 14,
  ContextLoginFailed = 15,
  TokenRemoved = 16,
  FlagsUnreadable = 17,
};

std::string_view proto3_error_code_name(Proto3ErrorCode code);
std::optional<Proto3ErrorCode> proto3_error_code_from_byte(std::uint8_t value);

enum class SealrunnerLostReason : std::uint8_t { Spawn = 0, Exited = 1, Timeout = 2, Protocol = 3 };

std::string_view sealrunner_lost_reason_name(SealrunnerLostReason reason);

class TokenWorkerError {
 public:
  // The 24 variants, in declaration order (the order of the tag values).
  struct ModuleLoadFailed {
    std::string path;
    Pkcs11Error source;
    bool operator==(const ModuleLoadFailed&) const = default;
  };
  struct NoTokenPresent { bool operator==(const NoTokenPresent&) const = default; };
  struct Session {
    Pkcs11Error error;
    bool operator==(const Session&) const = default;
  };
  struct CertNotFound {
    std::string text;
    bool operator==(const CertNotFound&) const = default;
  };
  struct PrivateKeyNotFound {
    std::string thumbprint;
    bool operator==(const PrivateKeyNotFound&) const = default;
  };
  struct KeyResolutionFailed {
    std::string text;
    bool operator==(const KeyResolutionFailed&) const = default;
  };
  struct UnsupportedKeyType {
    std::string text;
    bool operator==(const UnsupportedKeyType&) const = default;
  };
  struct DigestLengthMismatch {
    std::string text;
    bool operator==(const DigestLengthMismatch&) const = default;
  };
  // Also the carrier of child-management failures that have no variant of their own.
  struct DerParse {
    std::string text;
    bool operator==(const DerParse&) const = default;
  };
  struct LoginFailed { bool operator==(const LoginFailed&) const = default; };
  struct TokenChanged { bool operator==(const TokenChanged&) const = default; };
  struct TokenInfoUnreadable { bool operator==(const TokenInfoUnreadable&) const = default; };
  struct WorkerProtocolMismatch { bool operator==(const WorkerProtocolMismatch&) const = default; };
  struct PinRequired { bool operator==(const PinRequired&) const = default; };
  struct WorkerDead { bool operator==(const WorkerDead&) const = default; };
  struct NoUsableMiddleware { bool operator==(const NoUsableMiddleware&) const = default; };
  struct ModuleArch {
    ModuleArchError error;
    bool operator==(const ModuleArch&) const = default;
  };
  struct NoTokenPresentArch {
    ModuleArchError error;
    bool operator==(const NoTokenPresentArch&) const = default;
  };
  struct PinLocked { bool operator==(const PinLocked&) const = default; };
  struct PinExpired { bool operator==(const PinExpired&) const = default; };
  struct FinalTryNotConfirmed { bool operator==(const FinalTryNotConfirmed&) const = default; };
  struct PerSignatureAuthRequired { bool operator==(const PerSignatureAuthRequired&) const = default; };
  struct Sealrunner {
    Proto3ErrorCode code;
    std::uint64_t rv = 0;
    bool operator==(const Sealrunner&) const = default;
  };
  struct SealrunnerLost {
    SealrunnerLostReason reason;
    bool operator==(const SealrunnerLost&) const = default;
  };

  using Variant =
      std::variant<ModuleLoadFailed, NoTokenPresent, Session, CertNotFound, PrivateKeyNotFound,
                   KeyResolutionFailed, UnsupportedKeyType, DigestLengthMismatch, DerParse, LoginFailed,
                   TokenChanged, TokenInfoUnreadable, WorkerProtocolMismatch, PinRequired, WorkerDead,
                   NoUsableMiddleware, ModuleArch, NoTokenPresentArch, PinLocked, PinExpired,
                   FinalTryNotConfirmed, PerSignatureAuthRequired, Sealrunner, SealrunnerLost>;

  // The tag values: the index of the variant.
  enum class Kind : std::uint8_t {
    ModuleLoadFailed = 0,
    NoTokenPresent,
    Session,
    CertNotFound,
    PrivateKeyNotFound,
    KeyResolutionFailed,
    UnsupportedKeyType,
    DigestLengthMismatch,
    DerParse,
    LoginFailed,
    TokenChanged,
    TokenInfoUnreadable,
    WorkerProtocolMismatch,
    PinRequired,
    WorkerDead,
    NoUsableMiddleware,
    ModuleArch,
    NoTokenPresentArch,
    PinLocked,
    PinExpired,
    FinalTryNotConfirmed,
    PerSignatureAuthRequired,
    Sealrunner,
    SealrunnerLost,
  };

  template <typename V>
    requires std::is_constructible_v<Variant, V&&>
  TokenWorkerError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Variant& variant() const { return v_; }

  template <typename T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&v_); }

  bool operator==(const TokenWorkerError&) const = default;

 private:
  Variant v_;
};

// The display text ("module load failed: {path}: {source}", ...), for log lines,
// child-process standard error and free-text fields.
std::string token_worker_error_text(const TokenWorkerError& error);

// The variant's name ("ModuleLoadFailed", ...).
std::string_view token_worker_error_name(const TokenWorkerError& error);

// The Debug form for log lines: the variant name with its fields.
std::string token_worker_error_debug(const TokenWorkerError& error);

// ModuleArch(NoCommonArch) when a child's standard error contains "Bad CPU type in executable"
// (exact case); none otherwise.
std::optional<TokenWorkerError> bad_cpu_type(std::string_view text);

// A child program that could not be located, as the DerParse carrier of child-management failures.
TokenWorkerError child_program_error(const child::ChildProgramError& error);

}  // namespace dravik_qes_core::pkcs11
