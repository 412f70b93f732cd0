/*
 * Fills a report's signer and issuer common names and its masked serial from one certificate. The
 * names go through the display sanitizer before they are stored, and the serial leaves this code
 * only after masking.
 */
#include "verify/signer_identity.h"

#include "text/sanitize.h"
#include "verify/notes.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {
namespace {

std::string serial_hex(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  static const char* d = "0123456789abcdef";
  std::string out;
  const unsigned char* p = ASN1_STRING_get0_data(serial);
  for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
    // High nibble first, two digits per byte, so leading zeros stay: the bytes 0A 1F give "0a1f".
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

}  // namespace

std::optional<std::string> report_display_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return text::sanitize_display_text(*name);
}

void report_signer_names(SignatureReport& report, const X509* cert) {
  report.signer_cn = report_display_name(x509::name_common_name(X509_get_subject_name(cert)));
  report.issuer_cn = report_display_name(x509::name_common_name(X509_get_issuer_name(cert)));
}

void report_signer_identity(SignatureReport& report, const X509* cert) {
  report_signer_names(report, cert);
  report.serial_masked = mask_serial(serial_hex(cert));
}

}  // namespace dravik_qes_core::verify
