// The token records: TokenIdentity, CertInfo, ProbeResult and CertView.
#include "pkcs11/records.h"

#include "util/hex.h"
#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {

// Turns token records into the shorter view records. cert_view_from_info copies the certificate's
// texts, renders its CKA_ID as hexadecimal and shortens the serial through token_serial_last4.
std::string token_serial_last4(const std::string& serial) {
  const std::u32string chars = util::utf8_decode_lossy(serial);
  if (chars.size() <= 4) return util::utf8_encode(chars);
  // Counted in decoded characters, so a multi-byte one is not split: "12345678" has 8, substr(4)
  // gives "5678".
  return util::utf8_encode(std::u32string_view(chars).substr(chars.size() - 4));
}

CertView cert_view_from_info(const CertInfo& info) {
  CertView v;
  v.thumbprint = info.thumbprint;
  v.subject = info.subject;
  v.issuer = info.issuer;
  v.valid_from = info.valid_from;
  v.valid_to = info.valid_to;
  v.ckaid_hex = util::hex_lower(std::span<const std::uint8_t>(info.ckaid));
  v.token_label = info.token.label;
  v.token_serial_last4 = token_serial_last4(info.token.serial);
  v.reader_name = info.token.reader;
  return v;
}

}  // namespace dravik_qes_core::pkcs11
