#include "verify/xades/signer_eval.h"

#include <algorithm>
#include <map>
#include <string>

#include "text/sanitize.h"
#include "trust/anchors.h"
#include "trust/chain.h"
#include "trust/revocation.h"
#include "verify/notes.h"
#include "verify/online/online_notes.h"
#include "verify/online/revocation_check.h"
#include "verify/qualified_class.h"
#include "verify/signed_content.h"
#include "verify/signer_identity.h"
#include "trust/ocsp.h"
#include "verify/timestamp_eval.h"
#include "verify/timestamp_token.h"
#include "verify/xades/content_timestamps.h"
#include "verify/xades/qualifying_properties.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify::xades {
namespace {

constexpr std::string_view kOutOfValidityText = "Sertifika, imza anında geçerlilik penceresi dışında";
constexpr std::string_view kEkuText = "Sertifikanın genişletilmiş kullanım amacı belge imzasını içermiyor.";
constexpr std::string_view kCaKeyCompromiseText =
    "Zincirdeki bir ara sertifika, zaman damgasıyla belgelenen imza zamanından sonra iptal edilmiş (iptal nedeni: "
    "anahtar güvenliği ihlali, ihlal tarihi bildirilmemiş).";

bool open_entry(const RevocationEntry& e) {
  return e.status == RevocationStatus::NotChecked || (e.status == RevocationStatus::Unknown && e.unknown_as_unchecked);
}

bool bad_entry(const RevocationEntry& e) {
  return e.status == RevocationStatus::Revoked || e.status == RevocationStatus::RevokedAfterPoe ||
         e.status == RevocationStatus::OnHold;
}

// The certificates a revocation item may be authenticated by: the signature's own, the anchors, the built-in
// intermediate authorities, those inside every timestamp token the signature carries, and the chain.
std::vector<x509::Der> ocsp_pool(const XadesUnsignedProperties& props, const std::vector<x509::Der>& anchors,
                                 const std::vector<x509::Der>& chain) {
  std::vector<x509::Der> pool = props.certificates;
  pool.insert(pool.end(), anchors.begin(), anchors.end());
  const std::vector<x509::Der> sub_cas = trust::embedded_sub_cas();
  pool.insert(pool.end(), sub_cas.begin(), sub_cas.end());
  for (const auto* list : {&props.signature_timestamps, &props.refs_timestamps, &props.archive_timestamps}) {
    for (const PropertyTimestamp& t : *list) {
      const std::vector<x509::Der> carried = cms_collect_certificates(t.token);
      pool.insert(pool.end(), carried.begin(), carried.end());
    }
  }
  pool.insert(pool.end(), chain.begin(), chain.end());
  return pool;
}

}  // namespace

SignatureReport evaluate_xades_signer(const X509* signer, const SignatureScope& scope,
                                      const XadesUnsignedProperties& props,
                                      const TimestampResults& ts, const XadesTrust& trust) {
  SignatureReport report;
  report.kind = SignatureKind::Approval;
  report.integrity_evaluated = true;
  report.modified_after_signing = false;
  report.post_sign_revision = PostSignRevision::None;
  report.relation = SignatureRelation::Parallel;
  report_signer_identity(report, signer);
  const x509::Der signer_der = x509::cert_der(signer);
  report.signature_class = qualified_class(signer_der);
  report.warnings = qc_limit_warning(std::span<const std::uint8_t>(signer_der));

  // 1, 2. Validation time and chain.
  const std::int64_t vt = ts.poe.value_or(trust.now);
  const SignerEvidence evidence{props.certificates, props.crls, props.ocsp_responses};
  const trust::chain::ChainOutcome chain = trust::chain::evaluate(signer, props.certificates, trust.anchors, vt, false);
  const bool chain_built = !chain.code.has_value();
  const bool leaf_valid = trust::chain::leaf_validity(signer, vt) == trust::chain::LeafValidity::Valid;

  Indication indication = Indication::TotalPassed;
  SubIndication sub = SubIndication::None;
  Note note;
  RevocationStatus signer_status = RevocationStatus::NotChecked;
  bool suspended_after = false;
  bool intermediates_open = false;
  bool revocation_limited = false;
  bool signed_after_revocation = false;

  // 7. The anchor.
  if (chain_built && chain.anchor_der) {
    report.anchor = trust::reported_anchor_ref(*chain.anchor_der);
  }

  if (chain.code) {
    indication = Indication::Indeterminate;
    sub = *chain.code == trust::chain::ChainCode::IssuerOutOfValidity ? SubIndication::OutOfBoundsNoPoe
                                                                      : SubIndication::NoCertificateChainFound;
    note = chain_error_text(chain.code);
  } else if (!leaf_valid) {
    indication = Indication::Indeterminate;
    sub = SubIndication::OutOfBoundsNoPoe;
    note = std::string(kOutOfValidityText);
  } else {
    // 3. The signer's revocation from the embedded evidence.
    const online::SignerRevocation signer_rev =
        online::online_revocation_check({chain.path, false, true}, props.crls, props.ocsp_responses, vt);
    const trust::RevocationCheck& signer_check = signer_rev.embedded;
    signer_status = signer_rev.entry.status;
    suspended_after = signer_check.suspended_after_poe;
    report.revocation_source = signer_rev.source;
    report.revocation_checked_at = signer_rev.checked_at;
    report.revocation_response_at = signer_rev.response_at;
    report.revocation_unchecked_reason = signer_rev.unchecked_reason;
    revocation_limited = signer_rev.qualified;
    report.qualified = revocation_limited;
    report.online_eligible = signer_rev.online_eligible;
    // 4. A revoked signer: the signed content timestamps may show when the content existed.
    const bool revoked =
        signer_status == RevocationStatus::Revoked || signer_status == RevocationStatus::RevokedAfterPoe;
    const std::optional<TimestampProofSummary> content =
        revoked ? content_timestamp_evidence(scope, trust.anchors, evidence, trust.now) : std::nullopt;
    const std::optional<std::int64_t> revoked_at = signer_rev.entry.revocation_time;
    bool content_after_revocation = false;  // the content was timestamped after the revocation, for certain
    if (content && signer_status == RevocationStatus::Revoked && revoked_at) {
      const auto& chosen = content->chosen;
      signed_after_revocation =
          (!chosen || chosen->gen_time <= vt) &&
          std::any_of(content->accepted.begin(), content->accepted.end(), [&](const PendingTsaCheck& e) {
            return e.gen_time <= vt && e.earliest > *revoked_at;
          });
      content_after_revocation = chosen && chosen->gen_time <= vt && *revoked_at < chosen->earliest;
    }
    // 5. The intermediate certificates: asked online also for a signer revoked before the validation time
    // when the content was time-stamped after that revocation.
    const online::ChainRevocation chain_rev =
        online::chain_revocation_check(chain.path, props.crls, props.ocsp_responses, vt,
                                       online::ChainOnlineGate{false, true, signer_status, content_after_revocation});
    const std::vector<RevocationEntry>& cas = chain_rev.entries;
    intermediates_open = std::any_of(cas.begin(), cas.end(), open_entry);
    report.ca_online_eligible = (signer_status == RevocationStatus::Good ||
                                 signer_status == RevocationStatus::RevokedAfterPoe || content_after_revocation) &&
                                intermediates_open;
    if (signed_after_revocation && std::none_of(cas.begin(), cas.end(), bad_entry)) report.tsa_online_eligible = true;
    // 6. Embedded revocation data that no certificate at hand authenticates.
    const auto [crls_ignored, ocsps_ignored] =
        trust::match_embedded_ocsp(props.crls, props.ocsp_responses, ocsp_pool(props, trust.anchors, chain.path));
    report.revocation_ignored = {crls_ignored, ocsps_ignored};
    // 10. Note and outcome.
    const CaRevocationText ca_text = revocation_ca_text(cas, vt, ts.poe.has_value());
    report.ca_revocation = ca_text.ca_revocation;
    RevokedAfterSigning after_signing;
    if (signer_status == RevocationStatus::Revoked || signer_status == RevocationStatus::RevokedAfterPoe) {
      const bool doubtful =
          ca_text.note.has_value() || intermediates_open || std::any_of(cas.begin(), cas.end(), bad_entry);
      after_signing = revoked_after_signing_text(content, signer_rev.entry, vt, doubtful);
    }
    const bool items_ignored = crls_ignored + ocsps_ignored > 0;
    const RevocationOutcome ro = revocation_outcome_text(signer_status, ts.proof_state, items_ignored, after_signing);
    report.revocation_time_conflict = ro.time_conflict;
    const ResultTriple merged = revocation_reason_note(ro.result, ca_text.note, {});
    indication = merged.indication;
    sub = merged.sub_indication;
    note = merged.note;
    if (signer_rev.queried_online) {
      // What the certificate authority answered, or why it could not, joins the signer's note.
      const online::SignerNote after = online::online_signer_note({indication, sub, note}, signer_rev, true);
      indication = after.indication;
      sub = after.sub_indication;
      note = after.text;
    }
    const std::optional<std::size_t> worst = ca_revocation_worst(cas, vt, ts.poe.has_value());
    if (worst && *worst < 8 && *worst < chain_rev.resolved_online.size() && chain_rev.resolved_online[*worst]) {
      note = append_sentence(std::move(note), kCaCheckedOnlineText);
    }
    if (ts.poe && std::any_of(cas.begin(), cas.end(), [](const RevocationEntry& e) {
          return e.status == RevocationStatus::RevokedAfterPoe && e.key_compromise && !e.invalidity_date &&
                 !e.time_unreliable;
        })) {
      note = append_sentence(std::move(note), kCaKeyCompromiseText);
    }
  }
  report.tsa_online_eligible = report.tsa_online_eligible || ts.tsa_query_eligible;

  // 11. The timestamping authorities' sentences follow an outcome that lacks a proof of existence.
  if (indication == Indication::Indeterminate &&
      (sub == SubIndication::OutOfBoundsNoPoe || sub == SubIndication::RevokedCaNoPoe ||
       sub == SubIndication::RevokedNoPoe)) {
    note = tsa_revocation_text(std::move(note), ts.tsa_flags);
  }
  // 12. The rescue, extended key usage and own-PKI sentences.
  if (ts.rescued_poe) note = append_sentence_once(std::move(note), kTsaRevokedAfterTokenText);
  for (trust::chain::ChainWarning w : chain.warnings) {
    if (w == trust::chain::ChainWarning::LeafExtKeyUsageNotSigning) note = append_sentence(std::move(note), kEkuText);
  }
  const x509::Der* last = !chain.path.empty() ? &chain.path.back() : nullptr;
  const bool own_pki = std::any_of(trust.own_pki.begin(), trust.own_pki.end(), [&](const x509::Der& own) {
    return (last != nullptr && *last == own) || (chain.anchor_der && *chain.anchor_der == own);
  });
  if (own_pki) note = append_sentence(std::move(note), kOwnPkiSentence);

  // 13. The timestamp's effect on the outcome.
  TimestampOutcomeInput ti;
  ti.verdict = verdict_of(indication);
  ti.sub_indication = sub;
  ti.note = note;
  ti.signer_revocation = signer_status;
  ti.suspended_after_signing = suspended_after;
  ti.revocation_limited = revocation_limited;
  ti.intermediates_unchecked = intermediates_open;
  const TimestampOutcome o = timestamp_outcome_text(ti, ts.reported, ts.poe.has_value());
  report.verdict = o.verdict;
  report.indication = o.indication;
  report.sub_indication = o.sub_indication;
  report.assurance = o.assurance;
  report.note = o.note;
  report.trusted = o.indication == Indication::TotalPassed;
  report.timestamp = ts.reported;
  report.revocation_status = signer_status;

  // 8, 14. Long-term validation and the level.
  bool validated = false;
  if (lt_eligible(props, ts.reported, signer)) {
    validated = lt_validated(props, chain.path, chain_built, trust.anchors, vt, trust.now);
  }
  report.level = decide_level(props, ts, validated, signer);
  return report;
}

void xades_content_checks(SignatureReport& report, const XmlElement& signature, std::span<const std::uint8_t> document,
                          const ContentResolver& resolver) {
  std::vector<const XmlElement*> references;
  if (const XmlElement* si = tree::xml_child(signature.children, "SignedInfo")) {
    for (const XmlElement* r : child_elements(*si)) {
      if (r->local == "Reference") references.push_back(r);
    }
  }
  const std::vector<DataObjectFormatEntry> formats = data_object_formats(signature, references);
  // Keyed by the data each reference names: the application's data (no URI) is not the document (empty URI).
  std::map<std::pair<bool, std::string>, ContentInspection> seen;
  std::optional<ContentCheck> first;
  for (std::size_t i = 0; i < formats.size() && i < kMaxInspectedDescriptions; ++i) {
    const DataObjectFormatEntry& f = formats[i];
    if (f.uri.starts_with('#')) continue;
    const std::pair<bool, std::string> key(f.application_data, f.uri);
    auto it = seen.find(key);
    if (it == seen.end()) {
      std::optional<std::span<const std::uint8_t>> bytes;
      if (f.uri.empty() && !f.application_data) {
        bytes = document;
      } else if (resolver) {
        bytes = resolver(f.uri);
      }
      if (!bytes) continue;
      it = seen.emplace(key, content_inspect(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                                bytes->size())))
               .first;
    }
    mime_check(report, it->second, declared::Declared{f.mime_type});
    if (!first && report.content) first = report.content;
  }
  if (first) report.content = first;
  if (formats.size() > kMaxInspectedDescriptions) report.warnings.emplace_back(warning::ContentNotInspected{});
}

}  // namespace dravik_qes_core::verify::xades
