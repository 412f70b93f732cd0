// Who may sign revocation evidence beyond a certificate's own issuer: the issuer of an indirect CRL that is not
// on the certificate's path, believed only through its own path to the same anchors, and an OCSP delegate,
// whose own revocation is weighed unless it carries the no-check extension.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <openssl/x509.h>

#include "trust/revocation.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::trust {

// The checks each half of the revocation check asks of the signers of its evidence. An empty function answers
// as a road without a pool does: no signer off the path is found and no delegate is refuted.
struct EvidenceSigners {
  // The certificate off the path that signed `crl` and may be believed for it: it chains to the anchors at the
  // CRL's thisUpdate, may sign CRLs, and its own evidence does not show it revoked or on hold then.
  std::function<std::optional<x509::ParsedCert>(std::span<const std::uint8_t> crl_der, X509_CRL* crl)>
      off_path_crl_issuer;
  // The delegate's own evidence shows it revoked or on hold at `at` (when it signed the answer); a delegate with
  // the no-check extension is never refuted, nor one whose status the evidence leaves open.
  std::function<bool(const X509* delegate, const X509* issuer, std::int64_t at)> responder_refuted;
};

// The checks for one level of the revocation check: every nested check runs one level deeper over the same
// evidence and pool, and below the deepest level the functions stay empty.
EvidenceSigners evidence_signers(const RevocationPool& pool, const std::vector<x509::Der>& crls,
                                 const std::vector<x509::Der>& ocsps, bool relaxed, unsigned depth);

// The revocation check at `depth` nested checks below the caller's (0 for the caller's own).
RevocationCheck check_revocation_at_depth(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                          const std::vector<x509::Der>& ocsp_responses, std::int64_t poe,
                                          bool relaxed, const RevocationPool& pool, unsigned depth);

// The evidence shows the certificate revoked or on hold at `at`, or revoked later with its key already
// invalid then (or an invalidity date that cannot be read).
bool refutes_signer(const RevocationCheck& check, std::int64_t at);

}  // namespace dravik_qes_core::trust
