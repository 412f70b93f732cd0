#include "verify/xades/signer_eval.h"

#include <algorithm>
#include <map>
#include <string>

#include "text/sanitize.h"
#include "trust/anchors.h"
#include "trust/chain.h"
#include "trust/revocation.h"
#include "verify/notes.h"
#include "verify/online/revocation_check.h"
#include "verify/signed_content.h"
#include "verify/signer_certificate.h"
#include "verify/signer_identity.h"
#include "trust/ocsp.h"
#include "verify/timestamp_eval.h"
#include "verify/timestamp_token.h"
#include "verify/xades/content_timestamps.h"
#include "verify/xades/qualifying_properties.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify::xades {
namespace {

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
  report_signer_class(report, signer_der);

  SignerOutcome outcome;
  Note& note = outcome.note;
  bool signed_after_revocation = false;

  // 1, 2, 7. Validation time, chain and the anchor.
  const std::int64_t vt = ts.poe.value_or(trust.now);
  const SignerEvidence evidence{props.certificates, props.crls, props.ocsp_responses};
  const SignerChain signer_chain = evaluate_signer_chain(report, outcome, signer, props.certificates, trust.anchors, vt);
  const trust::chain::ChainOutcome& chain = signer_chain.chain;
  const bool chain_built = !chain.code.has_value();

  if (signer_chain.revocation_due()) {
    // 3. The signer's revocation from the embedded evidence.
    const trust::RevocationPool revocation_pool{&props.certificates, &trust.anchors};
    const online::SignerRevocation signer_rev =
        evaluate_signer_revocation(report, outcome, chain.path, props.crls, props.ocsp_responses, vt, revocation_pool);
    const RevocationStatus signer_status = outcome.signer_status;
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
    const IntermediateRevocation cas = evaluate_intermediate_revocation(
        report, outcome, chain.path, props.crls, props.ocsp_responses, vt, ts.poe.has_value(), content_after_revocation,
        revocation_pool);
    if (signed_after_revocation && !cas.ca_bad) report.tsa_online_eligible = true;
    // 6. Embedded revocation data that no certificate at hand authenticates.
    const auto [crls_ignored, ocsps_ignored] =
        trust::match_embedded_ocsp(props.crls, props.ocsp_responses, ocsp_pool(props, trust.anchors, chain.path));
    report.revocation_ignored = {crls_ignored, ocsps_ignored};
    // 10. Note and outcome; only the worst intermediate entry, among the first eight, tells that it was asked
    // online.
    const bool items_ignored = crls_ignored + ocsps_ignored > 0;
    const std::vector<RevocationEntry>& entries = cas.chain_rev.entries;
    const std::optional<std::size_t> worst = ca_revocation_worst(entries, vt, ts.poe.has_value());
    const bool ca_checked_online =
        worst && *worst < 8 && *worst < cas.chain_rev.resolved_online.size() && cas.chain_rev.resolved_online[*worst];
    revocation_outcome(report, outcome, signer_rev, cas, content, vt, ts.proof_state, items_ignored,
                       ts.poe.has_value(), ca_checked_online);
  }
  report.tsa_online_eligible = report.tsa_online_eligible || ts.tsa_query_eligible;

  // 11, 12. The timestamping authorities' sentences after an outcome that lacks a proof of existence; the rescue
  // and extended key usage sentences; then the own-PKI one, which here also reads the chain's last certificate.
  signer_follow_up_notes(outcome, ts.tsa_flags, ts.rescued_poe, chain.warnings);
  const x509::Der* last = !chain.path.empty() ? &chain.path.back() : nullptr;
  const bool own_pki = std::any_of(trust.own_pki.begin(), trust.own_pki.end(), [&](const x509::Der& own) {
    return (last != nullptr && *last == own) || (chain.anchor_der && *chain.anchor_der == own);
  });
  if (own_pki) note = append_sentence(std::move(note), kOwnPkiSentence);

  // 13. The timestamp's effect on the outcome.
  finish_signer_report(report, outcome, ts.reported, ts.poe.has_value());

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
