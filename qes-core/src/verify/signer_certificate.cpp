/*
 * Judges the signer certificate of one signature and words the result. The running verdict lives
 * in SignerOutcome, which the steps refine in turn, while side facts go straight into the report.
 * The chain comes first, then the signer's revocation, then that of the intermediates, which reads
 * the signer status found before. revocation_outcome merges these into one indication and note,
 * signer_follow_up_notes extends the note, and finish_signer_report derives the final report
 * fields, so it has to come last.
 */
#include "verify/signer_certificate.h"

#include <algorithm>
#include <string>

#include "trust/anchors.h"
#include "trust/revocation.h"
#include "verify/online/online_notes.h"
#include "verify/qualified_class.h"
#include "verify/timestamp_eval.h"

namespace dravik_qes_core::verify {
namespace {

// Says that the certificate's extended key usage does not include document signing;
// signer_follow_up_notes appends it to the note.
constexpr std::string_view kEkuText = "Sertifikanın genişletilmiş kullanım amacı belge imzasını içermiyor.";

// Unknown counts as open only when the entry is flagged to be treated as unchecked. Without the
// flag it is neither open nor bad.
bool open_entry(const RevocationEntry& e) {
  return e.status == RevocationStatus::NotChecked || (e.status == RevocationStatus::Unknown && e.unknown_as_unchecked);
}

// Revocation after the proof of existence counts as bad here too. The result feeds ca_bad, which
// by itself only makes the text about a later revocation doubtful.
bool bad_entry(const RevocationEntry& e) {
  return e.status == RevocationStatus::Revoked || e.status == RevocationStatus::RevokedAfterPoe ||
         e.status == RevocationStatus::OnHold;
}

}  // namespace

void report_signer_class(SignatureReport& report, std::span<const std::uint8_t> signer_der) {
  report.signature_class = qualified_class(signer_der);
  // This assignment replaces the whole list, so it must run before anything that appends warnings,
  // such as mime_check; otherwise those warnings are lost.
  report.warnings = qc_limit_warning(signer_der);
}

// Checks the path and the signer's own validity at the same `time`. On success the indication,
// sub-indication and note in `outcome` stay untouched.
SignerChain evaluate_signer_chain(SignatureReport& report, SignerOutcome& outcome, const X509* signer,
                                  const std::vector<x509::Der>& pool, const std::vector<x509::Der>& anchors,
                                  std::int64_t time) {
  SignerChain out{trust::chain::evaluate(signer, pool, anchors, time, false)};
  const trust::chain::ChainOutcome& chain = out.chain;
  out.leaf_valid = trust::chain::leaf_validity(signer, time) == trust::chain::LeafValidity::Valid;
  // The anchor is reported whenever the chain holds, even if the signer certificate itself turns
  // out to be outside its validity.
  if (!chain.code && chain.anchor_der) {
    report.anchor = trust::reported_anchor_ref(*chain.anchor_der);
  }
  // A chain failure takes precedence over the signer's validity, though leaf_valid is still
  // returned. An issuer outside its validity gets the same sub-indication as an expired signer,
  // which later lets signer_follow_up_notes add the timestamp authority's text.
  if (chain.code) {
    outcome.indication = Indication::Indeterminate;
    outcome.sub = *chain.code == trust::chain::ChainCode::IssuerOutOfValidity ? SubIndication::OutOfBoundsNoPoe
                                                                              : SubIndication::NoCertificateChainFound;
    outcome.note = chain_failure_text(chain.code);
  } else if (!out.leaf_valid) {
    outcome.indication = Indication::Indeterminate;
    outcome.sub = SubIndication::OutOfBoundsNoPoe;
    outcome.note = std::string(kOutOfValiditySentence);
  }
  return out;
}

// Fills the status that the later steps depend on, without setting an indication. The full result
// is returned because revocation_outcome also needs the entry, the online answer and the key's
// invalidity.
online::SignerRevocation evaluate_signer_revocation(SignatureReport& report, SignerOutcome& outcome,
                                                    const std::vector<x509::Der>& path,
                                                    const std::vector<x509::Der>& crls,
                                                    const std::vector<x509::Der>& ocsps, std::int64_t time,
                                                    const trust::RevocationPool& pool) {
  // Only reached once the chain held and the signer certificate was within its validity.
  online::SignerRevocation signer_rev =
      online::online_revocation_check({path, false, true}, crls, ocsps, time, pool);
  const trust::RevocationCheck& signer_check = signer_rev.embedded;
  // The status comes from the final entry, whereas a later suspension is read from the embedded
  // check.
  outcome.signer_status = signer_rev.entry.status;
  outcome.suspended_after = signer_check.suspended_after_poe;
  report.revocation_source = signer_rev.source;
  report.revocation_checked_at = signer_rev.checked_at;
  report.revocation_response_at = signer_rev.response_at;
  report.revocation_unchecked_reason = signer_rev.unchecked_reason;
  outcome.revocation_limited = signer_rev.qualified;
  report.qualified = outcome.revocation_limited;
  report.online_eligible = signer_rev.online_eligible;
  return signer_rev;
}

// Must follow evaluate_signer_revocation, because both the online gate and the eligibility below
// read outcome.signer_status.
IntermediateRevocation evaluate_intermediate_revocation(SignatureReport& report, SignerOutcome& outcome,
                                                        const std::vector<x509::Der>& path,
                                                        const std::vector<x509::Der>& crls,
                                                        const std::vector<x509::Der>& ocsps, std::int64_t time,
                                                        bool has_poe, bool after_revocation,
                                                        const trust::RevocationPool& pool) {
  IntermediateRevocation out;
  out.chain_rev = online::chain_revocation_check(
      path, crls, ocsps, time, online::ChainOnlineGate{false, true, outcome.signer_status, after_revocation}, pool);
  const std::vector<RevocationEntry>& cas = out.chain_rev.entries;
  out.ca_text = revocation_ca_text(cas, time, has_poe);
  report.ca_revocation = out.ca_text.ca_revocation;
  // With no entries both any_of tests give false, so an empty list is neither unchecked nor bad.
  outcome.intermediates_unchecked = std::any_of(cas.begin(), cas.end(), open_entry);
  out.ca_bad = std::any_of(cas.begin(), cas.end(), bad_entry);
  // An online query is offered only if an intermediate is still open and the signer's state leaves
  // a reason to ask. A signer that is Revoked with after_revocation false gives false, even when
  // an intermediate is NotChecked.
  report.ca_online_eligible = (outcome.signer_status == RevocationStatus::Good ||
                               outcome.signer_status == RevocationStatus::RevokedAfterPoe || after_revocation) &&
                              outcome.intermediates_unchecked;
  return out;
}

// Builds the result in layers, each working on what the one before left: signer status,
// intermediates, online answer, key invalidity, then added remarks. Changing the order changes
// which note survives.
void revocation_outcome(SignatureReport& report, SignerOutcome& outcome, const online::SignerRevocation& signer_rev,
                        const IntermediateRevocation& cas, const std::optional<TimestampProofSummary>& summary,
                        std::int64_t time, std::uint8_t proof_kind, bool items_ignored, bool has_poe,
                        bool ca_checked_online) {
  // The content timestamps are read only for a revoked signer, so a summary stands for one.
  RevokedAfterSigning after_signing;
  if (summary) {
    // Any trouble with the intermediates, whether a note, an open entry or a bad one, makes the
    // statement about a revocation after signing doubtful.
    const bool doubtful = cas.ca_text.note.has_value() || outcome.intermediates_unchecked || cas.ca_bad;
    after_signing = revoked_after_signing_text(summary, signer_rev.entry, time, doubtful);
  }
  const RevocationOutcome ro = revocation_outcome_text(outcome.signer_status, proof_kind, items_ignored, after_signing);
  report.revocation_time_conflict = ro.time_conflict;
  // The signer's result goes in together with the note on the intermediates, and the merged triple
  // replaces whatever indication, sub-indication and note `outcome` held.
  const ResultTriple merged = revocation_reason_note(ro.result, cas.ca_text.note, {});
  outcome.indication = merged.indication;
  outcome.sub = merged.sub_indication;
  outcome.note = merged.note;
  if (signer_rev.queried_online) {
    // What the certificate authority answered, or why it could not, joins the signer's note.
    const online::SignerNote after =
        online::online_signer_note({outcome.indication, outcome.sub, outcome.note}, signer_rev, true);
    outcome.indication = after.indication;
    outcome.sub = after.sub_indication;
    outcome.note = after.text;
  }
  // The invalidity date counts on every road: evidence the signature carries says what a fetched answer says.
  if (outcome.indication == Indication::TotalPassed && outcome.signer_status == RevocationStatus::RevokedAfterPoe &&
      signer_rev.key_untrusted_before) {
    // Only a pass is downgraded, so an earlier failure keeps its own reason. The note is replaced,
    // not extended, because the text of a pass no longer fits.
    outcome.indication = Indication::Indeterminate;
    outcome.sub = SubIndication::RevokedNoPoe;
    outcome.note = std::string(kKeyInvalidBeforePoeText);
  }
  // Appended after the possible replacement above, which would otherwise wipe it out.
  if (ca_checked_online) outcome.note = note_append(std::move(outcome.note), kCaCheckedOnlineText);
  const std::vector<RevocationEntry>& entries = cas.chain_rev.entries;
  // All conditions must meet in one entry: revoked after the proof, key compromise, no invalidity
  // date and a reliable time. Several such entries still add one remark, and the indication stays
  // as it is.
  if (has_poe && std::any_of(entries.begin(), entries.end(), [](const RevocationEntry& e) {
        return e.status == RevocationStatus::RevokedAfterPoe && e.key_compromise && !e.invalidity_date &&
               !e.time_unreliable;
      })) {
    outcome.note = note_append(std::move(outcome.note), kCaKeyCompromiseAfterPoeText);
  }
}

// Works on the settled indication and changes only the note, so it belongs after the chain and
// revocation steps.
void signer_follow_up_notes(SignerOutcome& outcome, const TsaRevocationFlags& tsa_flags, bool rescued_token,
                            const std::vector<trust::chain::ChainWarning>& warnings) {
  // The timestamp authority's revocation matters for the wording only where the signature failed
  // for want of a proof of existence; other failures keep their note.
  if (outcome.indication == Indication::Indeterminate &&
      (outcome.sub == SubIndication::OutOfBoundsNoPoe || outcome.sub == SubIndication::RevokedCaNoPoe ||
       outcome.sub == SubIndication::RevokedNoPoe)) {
    outcome.note = tsa_revocation_text(std::move(outcome.note), tsa_flags);
  }
  if (rescued_token) outcome.note = note_append_once(std::move(outcome.note), kTsaRevokedAfterTokenText);
  for (trust::chain::ChainWarning w : warnings) {
    if (w == trust::chain::ChainWarning::LeafExtKeyUsageNotSigning) {
      outcome.note = note_append(std::move(outcome.note), kEkuText);
    }
  }
}

// Hands the collected outcome to timestamp_outcome_text and reports what comes back, so the
// verdict, indication and note in the report can differ from those in `outcome`.
void finish_signer_report(SignatureReport& report, const SignerOutcome& outcome,
                          const std::optional<TimestampInfo>& reported, bool has_poe) {
  TimestampOutcomeInput ti;
  ti.verdict = verdict_of(outcome.indication);
  ti.sub_indication = outcome.sub;
  ti.note = outcome.note;
  ti.signer_revocation = outcome.signer_status;
  ti.suspended_after_signing = outcome.suspended_after;
  ti.revocation_limited = outcome.revocation_limited;
  ti.intermediates_unchecked = outcome.intermediates_unchecked;
  const TimestampOutcome o = timestamp_outcome_text(ti, reported, has_poe);
  report.verdict = o.verdict;
  report.indication = o.indication;
  report.sub_indication = o.sub_indication;
  report.assurance = o.assurance;
  report.note = o.note;
  // Taken from the final indication, not from outcome.indication, so that trust agrees with the
  // reported verdict.
  report.trusted = o.indication == Indication::TotalPassed;
  report.timestamp = reported;
  report.revocation_status = outcome.signer_status;
}

}  // namespace dravik_qes_core::verify
