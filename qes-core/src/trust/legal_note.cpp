#include "trust/legal_note.h"

#include <openssl/x509.h>

#include "cms/attribute_match.h"
#include "trust/qc_classify.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::trust {

namespace {

constexpr const char* kQcStatementsOid = "1.3.6.1.5.5.7.1.3";

bool names_eleven_digit_serial(const X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    if (cms::is_eleven_digit_serial(X509_NAME_get_entry(subject, i))) return true;
  }
  return false;
}

}  // namespace

bool legal_note_allowed(std::span<const std::uint8_t> der, const std::vector<Der>& pool, const std::vector<Der>& anchors,
                        const std::vector<Der>& user_roots, std::int64_t now) {
  if (qc_classify(der, true).has_value()) return false;
  auto cert = x509::parse_certificate(der);
  if (!cert || !x509::find_extension(cert->get(), kQcStatementsOid)) return false;
  if (!names_eleven_digit_serial(cert->get())) return false;
  if (chain::leaf_validity(cert->get(), now) != chain::LeafValidity::Valid) return false;
  // A path to a built-in Turkish provider root or to a root the user approved (with its fingerprint shown)
  // allows the statutory sentence.
  const std::uint8_t path = evaluate_cert_chain(der, pool, anchors, user_roots, now);
  return path == 0 || path == 1;
}

}  // namespace dravik_qes_core::trust
