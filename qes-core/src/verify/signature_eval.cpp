/*
 * Judges one signature from its cryptographic value to its level and writes the result into the
 * caller's report. crypto_check settles whether the value holds and binds the content; the
 * timestamps then give a proof time, and the chain and revocation steps judge the signer's
 * certificates at that time, so the steps cannot be reordered. A shared outcome collects
 * indication, sub-indication and note along the way, and a closing step turns it into the report
 * at each exit of the signer path. Document timestamps take a path of their own. The byte range
 * helpers decide which of them reach over a signature.
 */
#include "verify/signature_eval.h"

#include <algorithm>
#include <limits>
#include <string>

#include <openssl/x509.h>

#include "cms/signed_data.h"
#include "cms/signer_attrs_read.h"
#include "cms/signer_check.h"
#include "trust/anchors.h"
#include "trust/chain.h"
#include "trust/revocation.h"
#include "verify/carried_revocation.h"
#include "verify/document_timestamp.h"
#include "verify/notes.h"
#include "verify/online/revocation_check.h"
#include "verify/signer_certificate.h"
#include "verify/signer_identity.h"
#include "verify/timestamp_proof.h"
#include "verify/timestamp_token.h"
#include "verify/tsa_revocation.h"
#include "verify/tst_info.h"
#include "x509/cert_readers.h"
#include "x509/signature_value.h"

namespace dravik_qes_core::verify {
namespace {

using x509::SignerInfoOutcome;

constexpr std::string_view kHashFailureText = kHashFailureSentence;
constexpr std::string_view kSigCryptoText = "Zozo kriptografik olarak doğrulanamadı";
constexpr std::string_view kFormatText = "Zozo yapısı okunamadı";
// Compared word for word with the outcome's text in evaluate_signature. If the wording changes
// where the outcome is made, an unbound certificate falls through to the unsupported-algorithm
// note.
constexpr std::string_view kNotBoundMessage = "signer certificate not bound by ESS";
constexpr std::string_view kNotBoundText =
    "İmzalayan sertifikası imzaya bağlı değil: imzalı özelliklerde bu sertifikanın özeti yok, uyuşmuyor ya da "
    "tanınmayan bir yöntemle hesaplanmış.";
constexpr std::string_view kUnsupportedText =
    "Zozo, çevrimdışı araçta desteklenmeyen bir algoritma kullanıyor; doğrulanamadı (gelişmiş doğrulama gerekir)";
constexpr std::string_view kOwnPkiText =
    "Güven, Dravik'in kurumsal mühür kökünden (özel PKI) gelir; BTK ESHS veya AB güven listesi kaynaklı değildir";

// Stops at the largest value instead of wrapping, so a huge length in a byte range cannot turn
// into a small end offset. With b = 5, an a of max - 1 exceeds max - 5 and gives max, while 100 +
// 50 gives 150.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Starts as malformed, so a path that sets no outcome reads as a failure. `signer` is the
// certificate's DER and stays empty when the check names none.
struct CryptoCheck {
  SignerInfoOutcome outcome = SignerInfoOutcome::malformed("unparsed");
  std::optional<x509::Der> signer;
};

// The parts are joined in order with nothing between them, because a byte range is hashed as if
// its gap were absent. The joined copy takes as much memory as all the parts together.
std::optional<x509::Der> digest_of(x509::DigestAlgId id, CoveredParts parts) {
  std::vector<std::uint8_t> joined;
  for (auto p : parts) joined.insert(joined.end(), p.begin(), p.end());
  return x509::compute_digest(id, joined);
}

// Picks the binding check by container: a PDF is checked against a digest of its covered ranges, a
// countersignature against the raw signed content, and the rest against a digest of that content.
// A null matcher pointer is passed when the signer info yields none.
CryptoCheck crypto_check(const cms::ParsedSignedData& sd, const cms::SignerInfo& si, const SignatureInput& in) {
  CryptoCheck out;
  const x509::DigestAlgId alg = x509::digest_alg_of_oid(si.digest_algorithm.oid);
  if (alg == x509::DigestAlgId::None) {
    // SHA-1 and every other digest are refused before any signature work.
    out.outcome = SignerInfoOutcome::unsupported("digest algorithm not accepted: " + si.digest_algorithm.oid);
    return out;
  }
  const cms::EssMatcherHolder holder = cms::ess_matcher_for(si);
  const auto matcher = holder.matcher();
  cms::SignerCheckResult r;
  if (in.container == ContainerKind::Pdf) {
    std::optional<x509::Der> digest;
    // A digest computed earlier is reused only if it was made with this signer's algorithm;
    // otherwise the ranges are hashed here. Both branches fill `digest`, which is why it can be
    // dereferenced below.
    if (in.covered_digest && in.digest_algorithm == alg) {
      digest = in.covered_digest;
    } else {
      digest = digest_of(alg, in.covered);
    }
    r = cms::ess_binding_pdf(sd, si, matcher ? &*matcher : nullptr, *digest);
  } else if (in.container == ContainerKind::CounterSigner) {
    r = cms::ess_binding_countersignature(sd, si, matcher ? &*matcher : nullptr, in.signed_content);
  } else {
    const x509::Der digest = x509::compute_digest(alg, in.signed_content);
    cms::CheckContext ctx{digest, sd.econtent_type, false};
    r = cms::ess_binding_cades(sd, si, matcher ? &*matcher : nullptr, ctx);
  }
  out.outcome = r.outcome;
  // Kept for failed outcomes too, so evaluate_signature can report the signer's identity before it
  // looks at the result.
  if (r.signer) out.signer = r.signer->second;
  return out;
}

// Says whether a token with an unconfirmed authority could have given an earlier proof than the
// one in use. With a proof at 1000, a token at 900 counts, and those at 1000 or 1100 do not; with
// no proof, each dated token counts.
bool counts_for_texts(const std::optional<std::int64_t>& gen, const std::optional<std::int64_t>& poe) {
  if (!gen) return false;
  return !poe || *gen < *poe;
}

// Flags are only raised, so calling this for several tokens adds their findings up. A good outcome
// raises none.
void flag_tsa(TsaRevocationFlags& f, const TsaRevocationOutcome& o) {
  if (std::holds_alternative<TsaRevoked>(o) || std::holds_alternative<TsaRevokedAt>(o)) f.revoked = true;
  if (std::holds_alternative<TsaOnHold>(o)) f.suspended = true;
  if (const auto* u = std::get_if<TsaUnchecked>(&o)) {
    f.unchecked = true;
    if (u->online_unusable) f.no_fresh_response = true;
  }
}

// Only a revocation with a known time gives a value. A plain TsaRevoked gives none, and such a
// token cannot be rescued by a later document timestamp.
std::optional<std::int64_t> revoked_time(const TsaRevocationOutcome& o) {
  if (const auto* at = std::get_if<TsaRevokedAt>(&o)) return at->time;
  return std::nullopt;
}

}  // namespace

// The range is two pairs of offset and length. This is the end of the first pair, where the gap
// for the signature value begins, not where it ends: {0, 840, 960, 240} gives 840 here and 1200
// from range_end.
std::uint64_t range_value_end(const std::uint64_t (&r)[4]) { return sat_add(r[0], r[1]); }
std::uint64_t range_end(const std::uint64_t (&r)[4]) { return sat_add(r[2], r[3]); }

// The first pair alone must reach `end`, so the whole earlier signature, its value included, lies
// before the timestamp's own gap. For an end of 1200, {0, 1500, 1700, 300} covers it; {0, 1100,
// 1300, 700} does not, though its last byte lies further on.
bool doc_timestamp_covers(const std::uint64_t (&d)[4], std::uint64_t end) {
  return d[0] == 0 && d[1] >= end && range_end(d) >= end;
}

// Reads `kind` and `sub_indication` from the report, so for a document timestamp both must be
// filled in before the call. States other than ValidationData and Changed read as no revision.
void report_revision_state(SignatureReport& report, RevisionState state) {
  report.post_sign_revision = state == RevisionState::ValidationData ? PostSignRevision::LtvRevision
                              : state == RevisionState::Changed      ? PostSignRevision::UnmanagedChange
                                                                     : PostSignRevision::None;
  // A document timestamp that does not bind its bytes reads as changed after it whatever follows it.
  const bool unbound_timestamp = report.kind == SignatureKind::DocTimeStamp && report.sub_indication == SubIndication::HashFailure;
  report.modified_after_signing = state == RevisionState::Changed || unbound_timestamp;
}

// The entries in `doc_timestamps` must already be evaluated, since their trust, authority and
// long-term results are taken as they stand. `now` serves wherever no proof time exists. Without
// `lt_check` the level cannot rise above BT, and `archive_covered` only chooses between the two
// long-term levels.
void evaluate_signature(SignatureReport& report, const SignatureInput& in, const std::vector<x509::Der>& anchors,
                        const SignerEvidence& material, std::int64_t now, bool lt_check, bool archive_covered,
                        const std::vector<DocTimestampEntry>& doc_timestamps) {
  // 1. A document timestamp has its own report.
  if (in.is_document_timestamp) {
    // Replaces the whole report, so anything the caller wrote into it earlier is lost on this
    // path.
    report = evaluate_document_timestamp({in.cms, in.covered}, anchors, material.certificates, now).report;
    return;
  }
  report.kind = SignatureKind::Approval;
  report_revision_state(report, in.revision_state);
  report.signature_class = SignatureClass::Undetermined;
  // The starting level, raised only in step 9; every early return leaves it here.
  report.level = SignatureLevel::BB;

  SignerOutcome outcome;
  // References into `outcome`, so the assignments here and the helpers that are handed `outcome`
  // work on the same fields.
  Indication& indication = outcome.indication;
  SubIndication& sub = outcome.sub;
  Note& note = outcome.note;
  std::optional<TimestampInfo> reported;
  std::optional<std::int64_t> poe;

  // Captures by reference and so passes on what is known at the moment of the call: an exit before
  // step 3 reports neither a timestamp nor a proof.
  auto finish = [&]() { finish_signer_report(report, outcome, reported, poe.has_value()); };

  // 2. The cryptographic check.
  auto sd = cms::cms_signed_data_kept(in.cms);
  // For a PDF the first signer info is judged and `signer_index` is not looked at.
  const std::size_t index = in.container == ContainerKind::Pdf ? 0 : in.signer_index;
  // An unreadable structure, one without signers and an index past the last signer all end as the
  // same format failure.
  if (!sd || index >= sd->signer_infos.size()) {
    indication = Indication::TotalFailed;
    sub = SubIndication::FormatFailure;
    note = std::string(kFormatText);
    report.integrity_evaluated = false;
    finish();
    return;
  }
  const cms::SignerInfo& si = sd->signer_infos[index];
  const CryptoCheck check = crypto_check(*sd, si, in);
  std::optional<x509::ParsedCert> signer;
  if (check.signer) {
    // A certificate that does not parse leaves `signer` empty without stopping here; step 5 deals
    // with that once the signature itself has verified.
    if (auto parsed = x509::parse_certificate(*check.signer)) signer = std::move(*parsed);
  }
  if (signer) report_signer_identity(report, signer->get());
  using K = SignerInfoOutcome::Kind;
  switch (check.outcome.kind) {
    case K::Verified: break;
    case K::DigestMismatch:
      indication = Indication::TotalFailed;
      sub = SubIndication::HashFailure;
      note = std::string(kHashFailureText);
      break;
    case K::SignatureInvalid:
      indication = Indication::TotalFailed;
      sub = SubIndication::SigCryptoFailure;
      note = std::string(kSigCryptoText);
      break;
    case K::Malformed:
      indication = Indication::TotalFailed;
      sub = SubIndication::FormatFailure;
      note = std::string(kFormatText);
      break;
    case K::Unsupported:
      indication = Indication::Indeterminate;
      // A missing certificate binding arrives as the same kind as a refused algorithm, and only
      // the text tells them apart.
      if (check.outcome.text == kNotBoundMessage) {
        sub = SubIndication::NoSigningCertificateFound;
        note = std::string(kNotBoundText);
      } else {
        sub = SubIndication::CryptoConstraintsFailureNoPoe;
        note = std::string(kUnsupportedText);
      }
      break;
  }
  // Only a verified value, a digest mismatch or a refused value is a result about the content; a structure that
  // could not be read was never checked against it.
  report.integrity_evaluated = check.outcome.kind != K::Unsupported && check.outcome.kind != K::Malformed;
  if (check.outcome.kind != K::Verified) {
    finish();
    return;
  }
  // Speaks of the value and the content only. It stays true when the chain or revocation steps
  // later find against the signer.
  report.verifies_and_binds = true;

  // 3. Signature timestamps and the proof of existence.
  const std::vector<x509::Der> own_certs = cms_collect_certificates(in.cms);
  std::vector<x509::Der> trust_certs = material.certificates;
  trust_certs.insert(trust_certs.end(), own_certs.begin(), own_certs.end());
  const std::uint64_t sig_end = range_end(in.byte_range);
  const std::vector<x509::Der> tokens = signer_timestamp_tokens(in.cms, index);
  std::vector<TimestampInfo> infos;
  std::optional<std::int64_t> ts_proof;
  // Trusted tokens whose authority did not come out good are held back here, because whether they
  // matter depends on the final proof time, known only after all tokens and document timestamps
  // are read.
  struct TsaSeen {
    std::optional<std::int64_t> gen;
    TsaRevocationOutcome outcome;
  };
  std::vector<TsaSeen> tsa_seen;
  bool tsa_online_eligible = false;
  bool rescued_token = false;  // a token whose authority was revoked after it, vouched for by a later one
  // Each token's authority chain (pool: the token's certificates, the material's, the signature's own), built
  // once for each time it is asked at: the revocation check and the long-term count usually ask at the same.
  std::vector<std::vector<std::pair<std::int64_t, std::optional<trust::chain::ChainOutcome>>>> tsa_chains(tokens.size());
  // The returned reference points into a vector that grows on the next miss for the same token, so
  // use it before calling again with that `k`. Both callers hand it straight to a function.
  auto tsa_chain_at = [&](std::size_t k, std::int64_t time) -> const std::optional<trust::chain::ChainOutcome>& {
    for (const auto& [at, chain] : tsa_chains[k]) {
      if (at == time) return chain;
    }
    tsa_chains[k].emplace_back(time, evaluate_tsa_chain(tokens[k], material.certificates, own_certs, anchors, time));
    return tsa_chains[k].back().second;
  };
  // The same certificates and the anchors judge the evidence about each authority's path.
  std::vector<std::vector<x509::Der>> tsa_certs;
  // Filled completely before the next loop takes addresses of its elements; adding to it later
  // could move them.
  for (const x509::Der& token : tokens) {
    tsa_certs.push_back(tsa_certificate_pool(token, material.certificates, own_certs));
  }
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const x509::Der& token = tokens[k];
    // The imprint is compared with the signature value, not the content, so a token proves that
    // the signature existed.
    const ImprintFlags flags = timestamp_imprint_alg(token, si.signature);
    TimestampEvaluation ev = evaluate_timestamp_token(token, flags, anchors, trust_certs, now);
    TimestampInfo info = ev.info;
    if (info.status == TimestampStatus::Trusted) {
      const std::int64_t at = info.poe_unix.value_or(now);
      const TsaRevocationOutcome o =
          tsa_revocation_of_chain(tsa_chain_at(k, at), material, {&tsa_certs[k], &anchors}, at, now);
      bool good = std::holds_alternative<TsaGood>(o);
      if (!good && (std::holds_alternative<TsaRevoked>(o) || std::holds_alternative<TsaRevokedAt>(o))) {
        const auto rt = revoked_time(o);
        // A later document timestamp over this signature, made before the revocation, vouches for the token.
        const bool rescued =
            rt && info.poe_unix && *info.poe_unix < *rt &&
            std::any_of(doc_timestamps.begin(), doc_timestamps.end(), [&](const DocTimestampEntry& d) {
              return d.valid_trusted && d.tsa_good && range_end(d.byte_range) >= sig_end && d.gen_time &&
                     *d.gen_time < *rt;
            });
        if (rescued) {
          good = true;
          rescued_token = true;
        } else {
          // The changed status is stored in `infos` and so takes part in choosing the reported
          // timestamp. The token also goes on to `tsa_seen`, since `good` is still false.
          info.status = TimestampStatus::AuthorityRevoked;
        }
      }
      if (good) {
        if (info.poe_unix) {
          info.tsa_revocation_confirmed = true;
          // The earliest confirmed token wins: 1200 followed by 1000 leaves 1000. A good token
          // without a time adds no proof.
          ts_proof = ts_proof ? std::min(*ts_proof, *info.poe_unix) : *info.poe_unix;
        }
      } else {
        tsa_seen.push_back({info.poe_unix, o});
      }
    }
    infos.push_back(std::move(info));
  }
  // The timestamp shown is chosen apart from the proof time, so the two need not come from the
  // same token.
  if (auto chosen = select_reported_timestamp(infos)) reported = infos[*chosen];
  poe = ts_proof;
  std::vector<const DocTimestampEntry*> covering;
  for (const DocTimestampEntry& d : doc_timestamps) {
    if (!doc_timestamp_covers(d.byte_range, sig_end)) continue;
    // Kept whether trusted or not: the texts need the doubtful ones, and the level applies a
    // filter of its own.
    covering.push_back(&d);
    if (d.valid_trusted && d.tsa_good && d.gen_time) poe = poe ? std::min(*poe, *d.gen_time) : *d.gen_time;
  }
  // 0 is no proof, 2 a proof from a signature timestamp, 1 one from a document timestamp. A tie
  // goes to the signature timestamp: with a token at 1000, a document timestamp at 1000 gives 2
  // and one at 900 gives 1.
  const std::uint8_t proof_kind = !poe ? 0 : (ts_proof && *ts_proof == *poe ? 2 : 1);
  TsaRevocationFlags tsa_flags;
  // Only the tokens that speak for the signing time feed the texts, and only their authorities are worth asking.
  for (const TsaSeen& s : tsa_seen) {
    if (!counts_for_texts(s.gen, poe)) continue;
    flag_tsa(tsa_flags, s.outcome);
    if (const auto* u = std::get_if<TsaUnchecked>(&s.outcome); u && u->query_eligible) tsa_online_eligible = true;
  }
  for (const DocTimestampEntry* d : covering) {
    if (!d->valid_trusted || d->tsa_good || !counts_for_texts(d->gen_time, poe)) continue;
    if (d->tsa_revoked) tsa_flags.revoked = true;
    if (d->on_hold) tsa_flags.suspended = true;
    // Unchecked is the remainder: neither revoked nor on hold, yet not good. Only this case can
    // make an online query worthwhile.
    if (!d->tsa_revoked && !d->on_hold) {
      tsa_flags.unchecked = true;
      if (d->online_unusable) tsa_flags.no_fresh_response = true;
      if (d->query_eligible) tsa_online_eligible = true;
    }
  }
  report.tsa_online_eligible = tsa_online_eligible;

  // 5. The signer certificate.
  if (!signer) {
    indication = Indication::TotalFailed;
    sub = SubIndication::FormatFailure;
    note.reset();
    finish();
    return;
  }
  // `signer` is only ever parsed from `check.signer`, so past the test above the DER is present.
  report_signer_class(report, *check.signer);

  // 6. Chain and trust.
  std::vector<x509::Der> pool = own_certs;
  pool.insert(pool.end(), material.certificates.begin(), material.certificates.end());
  // The proof time replaces the present for both chain and revocation. With a proof at 1000 and
  // `now` at 3000, a certificate that ended at 2000 is judged as of 1000.
  const std::int64_t chain_time = poe.value_or(now);
  const SignerChain signer_chain = evaluate_signer_chain(report, outcome, signer->get(), pool, anchors, chain_time);
  const trust::chain::ChainOutcome& chain = signer_chain.chain;
  if (signer_chain.revocation_due()) {
    // 7. Revocation of the signer and of the intermediate certificates, judged at the proof time. A PDF
    // signature's own revocation values (its SignedData crls and its revocation-archival attribute) are
    // weighed beside the document's store, with the same checks: a revoking list a signing program put in the
    // signature must not go unread.
    std::vector<x509::Der> crls = material.crls;
    std::vector<x509::Der> ocsps = material.ocsps;
    if (in.container == ContainerKind::Pdf) {
      CarriedRevocation carried = carried_revocation(in.cms, index);
      crls.insert(crls.end(), carried.crls.begin(), carried.crls.end());
      ocsps.insert(ocsps.end(), carried.ocsps.begin(), carried.ocsps.end());
    }
    const trust::RevocationPool revocation_pool{&pool, &anchors};
    const online::SignerRevocation signer_rev =
        evaluate_signer_revocation(report, outcome, chain.path, crls, ocsps, chain_time, revocation_pool);
    const trust::RevocationCheck& signer_check = signer_rev.embedded;
    // Copied by value, so the tests below keep the signer's own status even if the intermediate
    // check changes `outcome`.
    const RevocationStatus signer_status = outcome.signer_status;
    report.revocation_ignored = {signer_check.crl_uncounted, signer_check.ocsp_uncounted};
    // A revoked signer: the content timestamps may show the signature was made only after the revocation.
    std::optional<TimestampProofSummary> summary;
    // Left empty for a signer that is not revoked, and the online test further down relies on
    // that.
    if (signer_status == RevocationStatus::Revoked || signer_status == RevocationStatus::RevokedAfterPoe) {
      const std::span<const std::uint8_t> content_one[] = {in.signed_content};
      // Other containers wrap their content as a single part, so both kinds go through the same
      // proof function.
      const CoveredParts content = in.container == ContainerKind::Pdf ? in.covered : CoveredParts(content_one);
      std::optional<std::pair<x509::DigestAlgId, x509::Der>> known;
      if (in.covered_digest) known = std::pair{in.digest_algorithm, *in.covered_digest};
      summary = signer_timestamp_proof(true, in.cms, index, content, known, anchors, trust_certs, material, now);
    }
    // Made after the revocation, as far as the signer's own evidence goes: the intermediate certificates are then
    // worth asking, since only they can still cast doubt on that finding. (XAdES reads this from its content
    // timestamps' aggregated entry instead.)
    const bool after_revocation =
        signer_status == RevocationStatus::Revoked &&
        std::holds_alternative<std::string>(revoked_after_signing_text(summary, signer_rev.entry, chain_time, false));
    const IntermediateRevocation cas = evaluate_intermediate_revocation(
        report, outcome, chain.path, crls, ocsps, chain_time, poe.has_value(), after_revocation, revocation_pool);
    const bool items_ignored = signer_check.crl_uncounted + signer_check.ocsp_uncounted > 0;
    // A content timestamp made after the revocation whose authority could still be asked online.
    const std::optional<std::int64_t> revoked_at = signer_rev.entry.revocation_time;
    // With a revocation at 1000 and a chain time of 3000, a pending token with `gen_time` 2000 and
    // `earliest` 1500 qualifies. With `earliest` 900 it does not, as it could still predate the
    // revocation. A bad intermediate certificate rules the query out.
    if (summary && signer_status == RevocationStatus::Revoked && revoked_at && !cas.ca_bad &&
        summary->latest_gen_time <= chain_time &&
        std::any_of(summary->pending.begin(), summary->pending.end(), [&](const PendingTsaCheck& p) {
          return p.gen_time <= chain_time && p.earliest > *revoked_at;
        })) {
      report.tsa_online_eligible = true;
    }
    // Any intermediate certificate settled online is told here; XAdES tells only the worst one's.
    revocation_outcome(report, outcome, signer_rev, cas, summary, chain_time, proof_kind, items_ignored,
                       poe.has_value(), cas.chain_rev.established_online());
  }

  // 8. Notes that follow every outcome of the chain and revocation steps.
  signer_follow_up_notes(outcome, tsa_flags, rescued_token, chain.warnings);
  if (chain.anchor_der) {
    // The anchor is matched by its exact DER bytes, so another certificate with the same name or
    // key does not count.
    const auto own = trust::embedded_own_pki();
    if (std::find(own.begin(), own.end(), *chain.anchor_der) != own.end()) note = note_append(std::move(note), kOwnPkiText);
  }

  // 9. Level.
  bool gentime_ok = true;
  // One token is enough to turn this false, and a token with no readable time does so too.
  // Comparing with exactly 1 also treats a failed comparison as not later. For a notAfter of 2000,
  // a genTime of 1999 passes and 2000 does not.
  if (in.container != ContainerKind::Pdf) {
    const ASN1_TIME* not_after = X509_get0_notAfter(signer->get());
    for (const x509::Der& token : tokens) {
      const auto gen = timestamp_gentime_of(token);
      // notAfter must lie strictly after genTime.
      if (!gen || ASN1_TIME_cmp_time_t(not_after, static_cast<time_t>(*gen)) != 1) gentime_ok = false;
    }
  }
  // Looks only at the reported timestamp and asks whether it verifies and binds, not whether its
  // authority is trusted.
  const bool ts_counts = reported && timestamp_verifies_and_binds(reported->status);
  // A document timestamp that does not bind or whose signature fails is no evidence for the level.
  std::vector<const DocTimestampEntry*> level_covering;
  for (const DocTimestampEntry* d : covering) {
    if (d->verifies_and_binds) level_covering.push_back(d);
  }
  const bool ts_condition = gentime_ok && (ts_counts || !level_covering.empty());
  bool long_term = false;
  if (lt_check && ts_condition) {
    // Each part adds to `count`, and a single incomplete part makes `complete` false for good.
    std::uint64_t count = 0;
    bool complete = true;
    const LtResult chain_lt = lt_revocation_for_chain(chain.path, !chain.code, material, chain_time, {&pool, &anchors});
    count += chain_lt.count;
    complete = complete && chain_lt.complete;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      // Usually the same time as in step 3, so the chain built there is found again.
      const std::int64_t at = timestamp_gentime_of(tokens[k]).value_or(now);
      const LtResult t = tsa_validation_of_chain(tsa_chain_at(k, at), material, at, {&tsa_certs[k], &anchors});
      count += t.count;
      complete = complete && t.complete;
    }
    const DocTimestampEntry* newest = nullptr;
    for (const DocTimestampEntry* d : level_covering) {
      // The newest is the one whose gap starts furthest into the file; on a tie the first one seen
      // stays.
      if (!newest || range_value_end(d->byte_range) > range_value_end(newest->byte_range)) newest = d;
    }
    const std::uint64_t own_value_end = range_value_end(in.byte_range);
    // True if some proof lies beneath the newest document timestamp: a signature timestamp that
    // counts, or an earlier timestamp placed after this signature's gap begins. For a gap starting
    // at 840, a `prior_timestamp_end` of 1500 qualifies.
    const bool older_proof =
        ts_counts || std::any_of(level_covering.begin(), level_covering.end(), [&](const DocTimestampEntry* d) {
          return d->prior_timestamp_end && *d->prior_timestamp_end > own_value_end;
        });
    for (const DocTimestampEntry* d : level_covering) {
      // The newest is excused from bringing evidence about its own authority only when such an
      // older proof exists. As the sole proof it must bring it like the others.
      if (d == newest && older_proof) continue;
      count += d->tsa_lt_count;
      complete = complete && d->tsa_lt_complete;
    }
    // With nothing counted, `complete` would be true without any evidence, so the presence of
    // certificates in the material decides instead.
    long_term = count > 0 ? complete : !material.certificates.empty();
  }
  // Long term already implies `ts_condition`, so the times need no second test here. The level
  // tells what evidence is present and is set whatever the indication says.
  if (long_term) {
    report.level = archive_covered ? SignatureLevel::BLTA : SignatureLevel::BLT;
  } else if (ts_counts && gentime_ok) {
    report.level = SignatureLevel::BT;
  }

  // 10. Final classification.
  finish();
}

}  // namespace dravik_qes_core::verify
