/*
 * Decides whether a leaf certificate was revoked at a given time, from OCSP responses and CRLs
 * together. Each OCSP response is decoded, authenticated and matched to the leaf before its
 * answers add findings to one evidence record. That record is merged with the CRL evidence, and
 * the outcome, the hint for an unknown outcome and the times are taken from the merged record.
 * Problems with a single response are logged and recorded and do not stop the check.
 */
#include "trust/revocation.h"

#include <algorithm>

#include "asn1/time.h"
#include "logging/log.h"
#include "trust/crl_evaluation.h"
#include "trust/crl_read.h"
#include "trust/evidence_signers.h"
#include "trust/ocsp.h"

namespace dravik_qes_core::trust {
namespace {

constexpr std::string_view kTarget = "dravik_qes_core::verify::revocation";
constexpr std::int64_t kCertificateHold = 6;
constexpr std::int64_t kRemoveFromCrl = 8;

}  // namespace

std::string_view unchecked_hint_name(UncheckedHint hint) {
  // There is no default case, so a compiler can warn when an enumerator is added without a name;
  // the return after the switch serves values outside the enum.
  switch (hint) {
    case UncheckedHint::Unverified: return "Unverified";
    case UncheckedHint::NotCovering: return "NotCovering";
    case UncheckedHint::ResponderUnknown: return "ResponderUnknown";
    case UncheckedHint::Unusable: return "Unusable";
  }
  return "Unverified";
}

std::string_view revocation_source_name(RevocationSource source) {
  switch (source) {
    case RevocationSource::NONE: return "NONE";
    case RevocationSource::EMBEDDED: return "EMBEDDED";
    case RevocationSource::ONLINE: return "ONLINE";
  }
  return "NONE";
}

std::string_view revocation_unchecked_reason_name(RevocationUncheckedReason reason) {
  switch (reason) {
    case RevocationUncheckedReason::OFFLINE: return "OFFLINE";
    case RevocationUncheckedReason::NO_RESPONSE: return "NO_RESPONSE";
    case RevocationUncheckedReason::HOST_NOT_ALLOWED: return "HOST_NOT_ALLOWED";
    case RevocationUncheckedReason::NO_ENDPOINT: return "NO_ENDPOINT";
    case RevocationUncheckedReason::CERT_EXPIRED: return "CERT_EXPIRED";
    case RevocationUncheckedReason::UNVERIFIED_RESPONSE: return "UNVERIFIED_RESPONSE";
    case RevocationUncheckedReason::RESPONSE_NOT_COVERING: return "RESPONSE_NOT_COVERING";
    case RevocationUncheckedReason::RESPONSE_STALE: return "RESPONSE_STALE";
    case RevocationUncheckedReason::CERT_UNKNOWN: return "CERT_UNKNOWN";
    case RevocationUncheckedReason::RESPONSE_UNUSABLE: return "RESPONSE_UNUSABLE";
    case RevocationUncheckedReason::TIME_LIMIT: return "TIME_LIMIT";
    case RevocationUncheckedReason::CANCELLED: return "CANCELLED";
  }
  return "OFFLINE";
}

RevocationUncheckedReason unchecked_reason_for_hint(std::optional<UncheckedHint> hint, bool cert_expired) {
  // With no hint to go by, the reason is the same as for evidence that could not be verified.
  if (!hint) return RevocationUncheckedReason::UNVERIFIED_RESPONSE;
  switch (*hint) {
    case UncheckedHint::Unverified: return RevocationUncheckedReason::UNVERIFIED_RESPONSE;
    case UncheckedHint::NotCovering:
      // For an expired certificate the expiry is reported as the cause, in place of the gap in
      // coverage.
      return cert_expired ? RevocationUncheckedReason::CERT_EXPIRED : RevocationUncheckedReason::RESPONSE_NOT_COVERING;
    case UncheckedHint::ResponderUnknown: return RevocationUncheckedReason::CERT_UNKNOWN;
    case UncheckedHint::Unusable: return RevocationUncheckedReason::RESPONSE_UNUSABLE;
  }
  return RevocationUncheckedReason::UNVERIFIED_RESPONSE;
}

// Expects the leaf at path[0] and its issuer at path[1]. When either is missing or there are no
// responses, the evidence comes back untouched with nothing counted. Otherwise the loop goes
// through all responses without stopping at the first clear answer, so that contradicting answers
// end up in the same record.
RevocationEvidence check_leaf_ocsp(const std::vector<x509::Der>& path, const std::vector<x509::Der>& ocsp_responses,
                                   std::int64_t poe, bool relaxed, const EvidenceSigners* signers) {
  RevocationEvidence ev;
  if (ocsp_responses.empty()) {
    logging::debug(kTarget, "check_leaf_ocsp: no OCSP material -> NotChecked");
    return ev;
  }
  std::optional<x509::ParsedCert> leaf;
  if (!path.empty()) leaf = x509::parse_certificate(path[0]);
  if (!leaf) {
    logging::warn(kTarget, "check_leaf_ocsp: path[0] (leaf) missing/unparseable -> NotChecked");
    return ev;
  }
  std::optional<x509::ParsedCert> issuer;
  if (path.size() >= 2) issuer = x509::parse_certificate(path[1]);
  if (!issuer) {
    logging::warn(kTarget, "check_leaf_ocsp: path[1] (issuer) missing — chain.path had {} entr{} -> NotChecked",
                  path.size(), path.size() == 1 ? "y" : "ies");
    return ev;
  }
  const x509::Der serial = cert_serial_bytes(leaf->get());
  // A date that cannot be read becomes the extreme that makes the validity range empty, not
  // open-ended.
  const std::int64_t not_before = asn1::asn1_time_unix(X509_get0_notBefore(leaf->get())).value_or(INT64_MAX);
  const std::int64_t not_after = asn1::asn1_time_unix(X509_get0_notAfter(leaf->get())).value_or(INT64_MIN);
  logging::debug(kTarget, "check_leaf_ocsp: {} response(s) to check, issuer cert {}", ocsp_responses.size(),
                 x509::cert_short_id(issuer->get()));

  for (std::size_t i = 0; i < ocsp_responses.size(); ++i) {
    auto decoded = decoded_ocsp_kept(ocsp_responses[i]);
    if (!decoded) {
      logging::warn(kTarget, "check_leaf_ocsp: response[{}] ({} bytes) did not parse as OCSPResponse/BasicOCSPResponse",
                    i, ocsp_responses[i].size());
      continue;
    }
    // Nothing in the response is used before this succeeds. A response dropped here stays out of
    // ev.counted and so shows up in ocsp_uncounted.
    auto responder = ocsp_authenticated_kept(ocsp_responses[i], *decoded, issuer->get());
    if (!responder) {
      logging::warn(kTarget,
                    "check_leaf_ocsp: response[{}] did NOT authenticate (neither issuer-signed directly nor a valid "
                    "issuer-signed OCSP-Signing-EKU delegate) — treated as unverifiable, ignored",
                    i);
      continue;
    }
    // A key never vouches for its own certificate: a delegate's answer about itself says nothing.
    if (X509_cmp(responder->get(), leaf->get()) == 0) {
      logging::warn(kTarget, "check_leaf_ocsp: response[{}] is signed by the certificate it is about — ignored", i);
      continue;
    }
    logging::debug(kTarget, "check_leaf_ocsp: response[{}] authenticated ok, {} SingleResponse(s)", i,
                   decoded->responses.size());
    const std::int64_t produced = decoded->produced_at;
    const auto r_nb = asn1::asn1_time_unix(X509_get0_notBefore(responder->get()));
    const auto r_na = asn1::asn1_time_unix(X509_get0_notAfter(responder->get()));
    // Allows 30 seconds of clock difference at both ends, and needs both dates to be readable.
    // With a validity starting at 1000, a response produced at 970 passes and one at 969 does not.
    const bool responder_valid = r_nb && r_na && *r_nb - 30 <= produced && produced <= *r_na + 30;
    // A delegate shown revoked or on hold when it answered speaks no better than one outside its validity. Its
    // own status is asked only once an answer of it is about this certificate.
    std::optional<bool> responder_believed;
    // The result is kept for the other answers of the same response, so responder_refuted is
    // called at most once per response. It is not called for a response signed by the issuer
    // itself, nor when the responder was outside its validity, which already decides the matter.
    const auto responder_ok = [&] {
      if (!responder_believed) {
        responder_believed = true;
        if (responder_valid && signers != nullptr && signers->responder_refuted &&
            X509_cmp(responder->get(), issuer->get()) != 0 &&
            signers->responder_refuted(responder->get(), issuer->get(), produced)) {
          logging::warn(kTarget,
                        "check_leaf_ocsp: response[{}] delegate {} is revoked or on hold by the evidence at "
                        "producedAt={} — its answer is not believed",
                        i, x509::cert_short_id(responder->get()), produced);
          responder_believed = false;
        }
      }
      return responder_valid && *responder_believed;
    };
    // Set once an answer concerns the leaf, whatever its status, so that a response is counted
    // even if its answer turns out to be unusable.
    bool matched_any = false;
    for (std::size_t j = 0; j < decoded->responses.size(); ++j) {
      const OcspSingle& s = decoded->responses[j];
      if (!ocsp_cert_id_matches(s.cert_id, issuer->get(), serial)) {
        // An answer the issuer signed for this serial, hashed with a digest nothing here computes, may be about
        // this certificate: it cannot be read either way, so it leaves the answer open rather than unread.
        if (!ocsp_cert_id_digest_known(s.cert_id.hash_oid) &&
            std::equal(s.cert_id.serial.begin(), s.cert_id.serial.end(), serial.begin(), serial.end())) {
          logging::warn(kTarget,
                        "check_leaf_ocsp: response[{}].responses[{}] names the leaf's serial with an unsupported "
                        "CertID hash oid={} — contested",
                        i, j, s.cert_id.hash_oid);
          matched_any = true;
          ev.contested = true;
          continue;
        }
        logging::debug(kTarget,
                       "check_leaf_ocsp: response[{}].responses[{}] CertID does not match leaf (wrong "
                       "serial/issuer-hash/hash-alg) — skipped",
                       i, j);
        continue;
      }
      matched_any = true;
      const std::int64_t t = s.this_update;
      // An answer dated after the response that carries it is not believed, again with 30 seconds
      // of tolerance: for a response produced at 1000, a thisUpdate of 1030 passes and 1031 fails.
      const bool trusted_time = responder_ok() && t - 30 <= produced;
      switch (s.status) {
        case OcspCertStatus::Revoked: {
          // A revocation from a responder that is not believed is neither accepted nor ignored:
          // marking it contested keeps it from being overlooked.
          if (!trusted_time) {
            logging::warn(kTarget,
                          "check_leaf_ocsp: response[{}].responses[{}] says REVOKED but the responder certificate was "
                          "not valid at producedAt={} — contested",
                          i, j, produced);
            ev.contested = true;
          } else if (s.revocation_reason == kRemoveFromCrl) {
            logging::warn(kTarget,
                          "check_leaf_ocsp: response[{}].responses[{}] says revoked / removeFromCRL — unexpected, "
                          "treated as unknown",
                          i, j);
            ev.contested = true;
          } else if (s.revocation_reason == kCertificateHold && poe < s.revocation_time) {
            take_max(ev.hold_after_poe_at, std::max(t, produced));
            ev.inconclusive = true;
            ev.not_covering = true;
          } else if (s.revocation_reason == kCertificateHold) {
            logging::warn(kTarget, "check_leaf_ocsp: response[{}].responses[{}] says on hold", i, j);
            // Here the hold began at or before poe. It is kept apart from a final revocation, so
            // add_revocation is not called.
            take_max(ev.hold_at, std::max(t, produced));
            take_max(ev.evidence_at, t);
          } else {
            logging::warn(kTarget, "check_leaf_ocsp: response[{}].responses[{}] says REVOKED at {}", i, j,
                          s.revocation_time);
            ev.add_revocation(s.revocation_time, poe);
            // In the RFC 5280 reason codes, 1 is keyCompromise and 2 is cACompromise; both mean
            // that a key can no longer be relied on.
            if (s.revocation_reason == 1 || s.revocation_reason == 2) ev.key_compromise = true;
            // The invalidity date can lie before the revocation time, so it is recorded
            // separately. An extension that is present but unreadable gets its own flag and is not
            // passed off as absent.
            const InvalidityDate inv = invalidity_date(s.extensions);
            if (inv.kind == InvalidityDate::Kind::At) {
              take_min(ev.earliest_invalidity, inv.at);
            } else if (inv.kind == InvalidityDate::Kind::Unreadable) {
              ev.invalidity_unreadable = true;
            }
            take_max(ev.evidence_at, t);
          }
          break;
        }
        case OcspCertStatus::Good: {
          // Coverage is worked out apart from trusted_time so that the branch below can tell which
          // of the two conditions failed.
          const bool covers = covers_poe(t, s.next_update, not_before, not_after, poe, relaxed);
          if (covers && trusted_time) {
            logging::debug(kTarget,
                           "check_leaf_ocsp: response[{}].responses[{}] Good, covers POE (thisUpdate={} nextUpdate={} "
                           "poe={})",
                           i, j, t, optional_time_text(s.next_update), poe);
            ev.good = true;
            // Just a Good answer issued no later than poe is kept here; check_revocation_at_depth
            // later weighs it against a hold that began afterwards.
            if (t <= poe) take_max(ev.good_at_or_before_poe, t);
            take_max(ev.evidence_at, t);
          } else {
            logging::warn(kTarget,
                          "check_leaf_ocsp: response[{}].responses[{}] Good but unusable (covers_poe={} "
                          "responder_valid_at_production={} thisUpdate={} nextUpdate={} producedAt={} poe={}) — does "
                          "not count",
                          i, j, covers, trusted_time, t, optional_time_text(s.next_update), produced, poe);
            ev.inconclusive = true;
            // If the time is trusted, coverage must have been what failed. If both failed, the
            // answer is put down as unverified.
            if (trusted_time) {
              ev.not_covering = true;
            } else {
              ev.unverified = true;
            }
          }
          break;
        }
        case OcspCertStatus::Unknown:
          logging::warn(kTarget,
                        "check_leaf_ocsp: response[{}].responses[{}] responder says UNKNOWN for this CertID (not "
                        "authoritative either way)",
                        i, j);
          // Applies whether or not the responder was valid, since this status supports neither
          // outcome.
          ev.inconclusive = true;
          ev.responder_unknown = true;
          break;
      }
    }
    // Counts responses, not answers: a response with two answers about the leaf adds one. The
    // caller's subtraction from the number supplied relies on this.
    if (matched_any) ++ev.counted;
  }
  if (ev.counted == 0) {
    logging::warn(kTarget,
                  "check_leaf_ocsp: FINAL — none of the {} supplied response(s) authenticated for this certificate -> "
                  "treated as absent (NotChecked)",
                  ocsp_responses.size());
  }
  return ev;
}

// Starts at depth 0; evidence_signers receives the depth along with the pool.
RevocationCheck check_revocation(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                 const std::vector<x509::Der>& ocsp_responses, std::int64_t poe, bool relaxed,
                                 const RevocationPool& pool) {
  return check_revocation_at_depth(path, crls, ocsp_responses, poe, relaxed, pool, 0);
}

// Both sources are evaluated even if the first already gives an answer, because the outcome is
// taken from the merged evidence. A Good from one source therefore cannot hide what the other one
// says.
RevocationCheck check_revocation_at_depth(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                          const std::vector<x509::Der>& ocsp_responses, std::int64_t poe,
                                          bool relaxed, const RevocationPool& pool, unsigned depth) {
  // The signers are built from the same CRLs and responses that are checked below, and must
  // outlive both calls, which receive a pointer to them.
  const EvidenceSigners signers = evidence_signers(pool, crls, ocsp_responses, relaxed, depth);
  const RevocationEvidence ocsp = check_leaf_ocsp(path, ocsp_responses, poe, relaxed, &signers);
  const RevocationEvidence crl = check_leaf_crl(path, crls, poe, relaxed, &signers);
  const RevocationEvidence merged = merge_evidence(ocsp, crl);
  const SummaryOutcome decided = summary_outcome(merged);
  // The outcomes of the separate sources are computed just for the log; the result rests on the
  // merged one.
  logging::debug(kTarget, "revocation::check_leaf: ocsp={} crl={} -> {}",
                 revocation_outcome_name(summary_outcome(ocsp).outcome),
                 revocation_outcome_name(summary_outcome(crl).outcome), revocation_outcome_name(decided.outcome));

  RevocationCheck out;
  out.outcome = decided.outcome;
  if (decided.outcome == RevocationOutcome::Unknown) {
    // Several flags can be set at once, and this order picks the one reported. If one response is
    // Good without covering the time and another says Unknown, the hint is NotCovering. With no
    // flag set the hint is left as it was.
    if (decided.by_contest || merged.unverified) {
      out.unchecked_hint = UncheckedHint::Unverified;
    } else if (merged.not_covering) {
      out.unchecked_hint = UncheckedHint::NotCovering;
    } else if (merged.unusable) {
      out.unchecked_hint = UncheckedHint::Unusable;
    } else if (merged.responder_unknown) {
      out.unchecked_hint = UncheckedHint::ResponderUnknown;
    }
  }
  // True when a hold began after poe, unless a Good answer from before poe carries a later time
  // than the evidence of the hold. With hold evidence at 2000, no Good answer or one at 900 gives
  // true.
  out.suspended_after_poe = merged.hold_after_poe_at &&
                            (!merged.good_at_or_before_poe || *merged.good_at_or_before_poe <= *merged.hold_after_poe_at);
  // The comparison keeps the subtraction from going below zero. Three CRLs supplied with one
  // counted leave two uncounted.
  out.crl_uncounted = crls.size() > crl.counted ? crls.size() - crl.counted : 0;
  out.ocsp_uncounted = ocsp_responses.size() > ocsp.counted ? ocsp_responses.size() - ocsp.counted : 0;
  out.earliest_revocation = merged.earliest_revocation;
  out.latest_revocation = merged.latest_revocation;
  out.earliest_invalidity = merged.earliest_invalidity;
  out.evidence_at = merged.evidence_at;
  out.key_compromise = merged.key_compromise;
  out.invalidity_unreadable = merged.invalidity_unreadable;
  return out;
}

}  // namespace dravik_qes_core::trust
