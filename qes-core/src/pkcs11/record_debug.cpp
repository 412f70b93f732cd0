// The diagnostic (log) texts of the token records, which keep a token's identifying values out of log files.
#include "pkcs11/record_debug.h"

#include <fmt/format.h>

#include "pkcs11/debug_quote.h"
#include "text/redact.h"
#include "util/hex.h"

namespace dravik_qes_core::pkcs11 {

// Renders token records for logs with the sensitive parts reduced: label and serial become mere
// presence flags, names pass through redact_ids, and the certificate bytes appear as a length. The
// certificate text embeds the token text, so both keep the same rule.
std::string token_identity_debug_fmt(const TokenIdentity& token) {
  return fmt::format("TokenIdentity {{ has_label: {}, has_serial: {} }}", !token.label.empty(),
                     !token.serial.empty());
}

// Names are redacted before they are quoted, so redact_ids sees the original text without escapes.
std::string cert_info_debug_fmt(const CertInfo& c) {
  using pkcs11::debug_quote;
  return fmt::format(
      "CertInfo {{ thumbprint: {}, subject: {}, issuer: {}, valid_from: {}, valid_to: {}, der_len: {}, "
      "ckaid: {}, slot_id: {}, object_handle: {}, token: {} }}",
      debug_quote(c.thumbprint), debug_quote(text::redact_ids(c.subject)), debug_quote(text::redact_ids(c.issuer)),
      debug_quote(c.valid_from), debug_quote(c.valid_to), c.der.size(),
      debug_quote(util::hex_lower(std::span<const std::uint8_t>(c.ckaid))), c.slot_id, c.object_handle,
      token_identity_debug_fmt(c.token));
}

}  // namespace dravik_qes_core::pkcs11
