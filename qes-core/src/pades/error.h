// PadesError, the one failure type of the signing engine, with the signer, timestamp and self-check code sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "pades/docmdp_refusal.h"
#include "text/role_text.h"

namespace dravik_qes_core::pades {

// Why a timestamp token was rejected.
enum class TsaCheckCode : std::uint8_t {
  TsrMalformed = 0,
  TsrImprintAlgorithmMismatch,
  TsrImprintMismatch,
  TsrNonceMismatch,
  TsrTsaCertMissing,
  TsrSignatureInvalid,
  TsrUnverifiable,
  TsaCertNotTimestamping,
  TsaCertOutOfValidity,
  TsaChainUntrusted,
  TsrGentimeInFuture,
  TsrGentimeTooOld,
  TsaCertRevoked,
  TsaRevocationUnchecked,
};
std::string_view tsa_check_code_name(TsaCheckCode code);
std::string_view tsa_check_code_description(TsaCheckCode code);

// Why the post-sign self-check refused a written file; the text of a code is its name.
enum class SelfCheckCode : std::uint8_t {
  Onek = 0,
  Xref,
  ZozoSayisi,
  Kapsam,
  Icerik,
  Subfilter,
  Alan,
  Kripto,
  ZozoZamani,
  ZamanDamgasi,
};
std::string_view self_check_code_name(SelfCheckCode code);

// The failures of a signer.
struct SignerError {
  enum class Kind : std::uint8_t {
    TokenNotFound = 0,
    PinIncorrect,
    TokenLocked,
    AmbiguousKey,
    KeyNotFound,
    Crypto,          // detail: the reason
    NotImplemented,  // detail: a fixed text
    RsaTooSmall,     // bits
  };
  Kind kind = Kind::Crypto;
  std::string detail;
  std::uint32_t bits = 0;
  bool operator==(const SignerError&) const = default;
  std::string text() const;
};

class PadesError {
 public:
  struct NotImplemented { std::string text; bool operator==(const NotImplemented&) const = default; };
  struct ContentSizeInsufficient {
    std::uint64_t need = 0;
    std::uint64_t have = 0;
    bool operator==(const ContentSizeInsufficient&) const = default;
  };
  struct Pdf { std::string text; bool operator==(const Pdf&) const = default; };
  struct Cms { std::string text; bool operator==(const Cms&) const = default; };
  struct UnsupportedKey { std::string text; bool operator==(const UnsupportedKey&) const = default; };
  struct SignatureInvalid { bool operator==(const SignatureInvalid&) const = default; };
  struct SignerRefMismatch { bool operator==(const SignerRefMismatch&) const = default; };
  struct InvalidRole { text::RoleTextError error; bool operator==(const InvalidRole&) const = default; };
  struct Sign { SignerError error; bool operator==(const Sign&) const = default; };
  struct TimestampRejected { TsaCheckCode code; bool operator==(const TimestampRejected&) const = default; };
  struct SigningBlocked { DocMdpRefusal refusal; bool operator==(const SigningBlocked&) const = default; };
  struct SelfCheckFailed { SelfCheckCode code; bool operator==(const SelfCheckFailed&) const = default; };
  // The visible signature's picture could not be drawn (the drawing library is missing, or no memory).
  struct Appearance { std::string text; bool operator==(const Appearance&) const = default; };

  // Variants in value order (0 NotImplemented ... 11 SelfCheckFailed, 12 Appearance).
  using Variant = std::variant<NotImplemented, ContentSizeInsufficient, Pdf, Cms, UnsupportedKey,
                               SignatureInvalid, SignerRefMismatch, InvalidRole, Sign, TimestampRejected,
                               SigningBlocked, SelfCheckFailed, Appearance>;

  PadesError(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit by design
  static PadesError pdf(std::string text) { return PadesError(Pdf{std::move(text)}); }
  static PadesError cms(std::string text) { return PadesError(Cms{std::move(text)}); }

  const Variant& variant() const { return v_; }
  std::size_t index() const { return v_.index(); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&v_); }

  // The display text of the variant.
  std::string display() const;
  bool operator==(const PadesError&) const = default;

 private:
  Variant v_;
};

}  // namespace dravik_qes_core::pades
