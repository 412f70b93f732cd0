#include "verify/online/revocation_check.h"

#include <algorithm>

#include <openssl/x509.h>

#include "text/sanitize.h"

namespace dravik_qes_core::verify::online {

RevocationStatus revocation_status_of(trust::RevocationOutcome outcome) {
  switch (outcome) {
    case trust::RevocationOutcome::NotChecked: return RevocationStatus::NotChecked;
    case trust::RevocationOutcome::Good: return RevocationStatus::Good;
    case trust::RevocationOutcome::RevokedBeforePoe: return RevocationStatus::Revoked;
    case trust::RevocationOutcome::RevokedAfterPoe: return RevocationStatus::RevokedAfterPoe;
    case trust::RevocationOutcome::Unknown: return RevocationStatus::Unknown;
    case trust::RevocationOutcome::OnHold: return RevocationStatus::OnHold;
  }
  return RevocationStatus::NotChecked;
}

RevocationEntry revocation_entry_of(const trust::RevocationCheck& check, const x509::Der& cert_der) {
  RevocationEntry e;
  e.status = revocation_status_of(check.outcome);
  e.first_date = check.earliest_revocation;
  e.revocation_time = check.earliest_revocation;
  e.invalidity_date = check.earliest_invalidity;
  e.key_compromise = check.key_compromise;
  e.time_unreliable = check.invalidity_unreadable;
  if (auto cert = x509::parse_certificate(cert_der)) {
    // The name comes from a certificate anyone can make: only its display form reaches the report.
    if (auto cn = x509::name_common_name(X509_get_subject_name(cert->get()))) {
      e.subject_cn = text::sanitize_display_text(*cn);
    }
  }
  return e;
}

bool ChainRevocation::established_online() const {
  return std::find(resolved_online.begin(), resolved_online.end(), true) != resolved_online.end();
}

SignerRevocation online_revocation_check(const ChainResult& chain, const std::vector<x509::Der>& crls,
                                         const std::vector<x509::Der>& ocsps, std::int64_t time) {
  SignerRevocation out;
  if (chain.path.empty()) return out;
  out.embedded = trust::check_revocation(chain.path, crls, ocsps, time, false);
  out.entry = revocation_entry_of(out.embedded, chain.path.front());
  const RevocationStatus status = out.entry.status;
  out.online_eligible = !chain.failed && chain.signer_in_validity && chain.path.size() >= 2 &&
                        (status == RevocationStatus::NotChecked || status == RevocationStatus::Unknown);
  // With an online context installed an eligible certificate is asked of its responder here; until the
  // query handles exist the embedded answer stands, with no query times and no reason for a missing answer.
  out.source = status == RevocationStatus::NotChecked ? RevocationSource::None : RevocationSource::Embedded;
  out.qualified = status == RevocationStatus::RevokedAfterPoe && out.entry.key_compromise;
  return out;
}

ChainRevocation chain_revocation_check(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                       const std::vector<x509::Der>& ocsps, std::int64_t time) {
  ChainRevocation out;
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    // Each intermediate certificate is judged as the head of the rest of the path, its issuer next.
    const std::vector<x509::Der> from_here(path.begin() + static_cast<std::ptrdiff_t>(i), path.end());
    out.entries.push_back(revocation_entry_of(trust::check_revocation(from_here, crls, ocsps, time, false), path[i]));
    out.resolved_online.push_back(false);
  }
  return out;
}

}  // namespace dravik_qes_core::verify::online
