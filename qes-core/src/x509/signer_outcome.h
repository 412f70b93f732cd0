// The outcome of checking one CMS SignerInfo: verified, or why not (with an English text where one is due).
#pragma once

#include <cstdint>
#include <string>

namespace dravik_qes_core::x509 {

struct SignerInfoOutcome {
  enum class Kind : std::uint8_t { Verified = 0, DigestMismatch = 1, SignatureInvalid = 2, Malformed = 3, Unsupported = 4 };
  Kind kind = Kind::Verified;
  std::string text;  // Malformed and Unsupported only

  static SignerInfoOutcome verified() { return {Kind::Verified, {}}; }
  static SignerInfoOutcome digest_mismatch() { return {Kind::DigestMismatch, {}}; }
  static SignerInfoOutcome signature_invalid() { return {Kind::SignatureInvalid, {}}; }
  static SignerInfoOutcome malformed(std::string t) { return {Kind::Malformed, std::move(t)}; }
  static SignerInfoOutcome unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
  bool operator==(const SignerInfoOutcome&) const = default;
};

}  // namespace dravik_qes_core::x509
