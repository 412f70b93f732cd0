/*
 * Turns the error values of the signing code into text. PadesError::display visits the variant and
 * formats the alternative it holds, taking parts from the helpers here: table lookups for
 * timestamp and self-check codes, SignerError::text for signer failures, and the refusal text for
 * blocked documents. Those last two come out as they are, without the "pades: " prefix the other
 * messages carry.
 */
#include "pades/error.h"

#include <fmt/format.h>

namespace dravik_qes_core::pades {

namespace {
struct TsaCodeText {
  std::string_view name;
  std::string_view description;
};
// Rows are found by the numeric value of the code, so their order must follow the enumerators of
// TsaCheckCode: value 0 gives TSR_MALFORMED, value 3 gives TSR_NONCE_MISMATCH. Inserting a row in
// the middle shifts the text of every later code.
constexpr TsaCodeText kTsaCodes[] = {
    {"TSR_MALFORMED", "timestamp token malformed"},
    {"TSR_IMPRINT_ALGORITHM_MISMATCH", "timestamp imprint hash algorithm differs from the request"},
    {"TSR_IMPRINT_MISMATCH", "timestamp imprint does not match the request"},
    {"TSR_NONCE_MISMATCH", "timestamp nonce does not match the request"},
    {"TSR_TSA_CERT_MISSING", "timestamp token carries no TSA certificate"},
    {"TSR_SIGNATURE_INVALID", "timestamp token signature invalid"},
    {"TSR_UNVERIFIABLE", "timestamp token signature unverifiable"},
    {"TSA_CERT_NOT_TIMESTAMPING", "timestamp certificate is not a time-stamping certificate"},
    {"TSA_CERT_OUT_OF_VALIDITY", "timestamp certificate not valid at genTime"},
    {"TSA_CHAIN_UNTRUSTED", "timestamp authority chain not trusted"},
    {"TSR_GENTIME_IN_FUTURE", "timestamp genTime is in the future"},
    {"TSR_GENTIME_TOO_OLD", "timestamp genTime is too old"},
    {"TSA_CERT_REVOKED", "timestamp certificate revoked"},
    {"TSA_REVOCATION_UNCHECKED", "timestamp certificate revocation status not established"},
};
// Indexed by the value of SelfCheckCode in the same way, read row by row from the left: value 4 is
// OZ_DENETIM_ICERIK, the first name of the second row.
constexpr std::string_view kSelfCheckNames[] = {
    "OZ_DENETIM_ONEK",       "OZ_DENETIM_XREF",       "OZ_DENETIM_ZOZO_SAYISI", "OZ_DENETIM_KAPSAM",
    "OZ_DENETIM_ICERIK",     "OZ_DENETIM_SUBFILTER",  "OZ_DENETIM_ALAN",        "OZ_DENETIM_KRIPTO",
    "OZ_DENETIM_ZOZO_ZAMANI", "OZ_DENETIM_ZAMAN_DAMGASI",
};
// Inherits from several lambdas and brings their call operators into one overload set, so that
// std::visit can choose the handler by the type of the alternative.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

std::string_view tsa_check_code_name(TsaCheckCode code) {
  // The index is not checked here, so the code must be a value that has a row in the table.
  return kTsaCodes[static_cast<std::size_t>(code)].name;
}
std::string_view tsa_check_code_description(TsaCheckCode code) {
  return kTsaCodes[static_cast<std::size_t>(code)].description;
}
std::string_view self_check_code_name(SelfCheckCode code) {
  return kSelfCheckNames[static_cast<std::size_t>(code)];
}

std::string SignerError::text() const {
  // The detail string is used only by Crypto and NotImplemented, and bits only by RsaTooSmall; the
  // other kinds give fixed text.
  switch (kind) {
    case Kind::TokenNotFound: return "token not found";
    case Kind::PinIncorrect: return "PIN incorrect";
    case Kind::TokenLocked: return "token locked";
    case Kind::AmbiguousKey: return "ambiguous private key selection";
    case Kind::KeyNotFound: return "private key not found";
    case Kind::Crypto: return fmt::format("crypto operation failed: {}", detail);
    case Kind::NotImplemented: return fmt::format("signer not implemented: {}", detail);
    case Kind::RsaTooSmall: return fmt::format("RSA key of {} bits is under the 2048-bit minimum", bits);
  }
  return {};
}

std::string PadesError::display() const {
  // There is no catch-all handler, so an alternative added to the variant without one here fails
  // to compile.
  return std::visit(
      Overloaded{
          [](const NotImplemented& e) { return fmt::format("pades: not implemented until Faz 1/2 ({})", e.text); },
          [](const ContentSizeInsufficient& e) {
            return fmt::format("pades: signature container too small (need {} bytes, have {})", e.need, e.have);
          },
          [](const Pdf& e) { return fmt::format("pades: could not parse input PDF: {}", e.text); },
          [](const Cms& e) { return fmt::format("pades: CMS assembly failed: {}", e.text); },
          [](const UnsupportedKey& e) { return fmt::format("pades: unsupported signer key: {}", e.text); },
          [](const SignatureInvalid&) {
            return std::string("pades: signature does not verify under the signer certificate");
          },
          [](const SignerRefMismatch&) {
            return std::string("pades: certificate does not match the signer reference");
          },
          [](const InvalidRole& e) { return fmt::format("pades: {}", text::role_text_error_text(e.error)); },
          [](const Sign& e) { return e.error.text(); },
          [](const TimestampRejected& e) {
            // The description comes first and the stable name in brackets, for example "timestamp
            // token malformed (TSR_MALFORMED)".
            return fmt::format("pades: timestamp token rejected: {} ({})", tsa_check_code_description(e.code),
                               tsa_check_code_name(e.code));
          },
          [](const SigningBlocked& e) { return std::string(docmdp_refusal_text(e.refusal)); },
          [](const SelfCheckFailed& e) {
            return fmt::format("pades: output self-check failed ({})", self_check_code_name(e.code));
          },
          [](const Appearance& e) { return fmt::format("pades: signature appearance not drawn: {}", e.text); },
      },
      v_);
}

}  // namespace dravik_qes_core::pades
