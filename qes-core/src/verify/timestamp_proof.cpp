/*
 * Collects the content timestamps of one signer and reduces them to times from which its signature
 * can be dated. signer_timestamp_proof reads the tokens from the signed attributes and pairs them
 * with digests of the signed content; timestamp_proof_of_existence then judges each pair through
 * timestamp_proof_for_token. A candidate that fails is dropped without an error, so an empty
 * summary is a normal result. Authorities that could still be asked online are not accepted but
 * gathered in the summary's pending list, which the judging step fills through a reference in Env.
 */
#include "verify/timestamp_proof.h"

#include <algorithm>
#include <map>

#include "cms/attribute_match.h"
#include "cms/signed_data.h"
#include "trust/anchors.h"
#include "verify/online/online_context.h"
#include "verify/timestamp_eval.h"
#include "verify/timestamp_token.h"
#include "verify/tsa_revocation.h"
#include "verify/tst_info.h"

namespace dravik_qes_core::verify {
namespace {

// Counted over all content timestamp attributes of the signer together, so spreading values over
// several attributes does not raise the limit. Each value can cost a signature check, a chain and
// a digest.
constexpr std::size_t kContentTimestampValues = 8;

// Holds references only and must not outlive the call that builds it; `pending` is the list inside
// the summary being returned.
struct Env {
  const std::vector<x509::Der>& anchors;
  const std::vector<x509::Der>& combined;
  const SignerEvidence& pools;
  const std::vector<x509::Der>& extra_certs;
  std::int64_t now;
  std::vector<PendingTsaCheck>& pending;
};

// An empty result means either rejected or deferred; only a new entry in env.pending tells the two
// apart.
std::optional<TimestampProof> timestamp_proof_for_token(const Env& env, const TimestampCandidate& candidate) {
  const TimestampEvaluation ev = timestamp_binds_value(candidate.token, candidate.digest, env.anchors, env.combined, env.now);
  if (ev.info.status != TimestampStatus::Trusted || !ev.info.poe_unix) return std::nullopt;
  // Without a readable accuracy no lower bound can be computed, so the token is dropped even
  // though it is trusted.
  const auto accuracy = tst_accuracy_seconds(candidate.token);
  if (!accuracy) return std::nullopt;
  const std::int64_t gen = *ev.info.poe_unix;
  const bool builtin = ev.info.anchor && trust::cert_id_in_list(trust::embedded_anchor_index(), *ev.info.anchor);
  TsaRevocationOutcome outcome;
  bool online = false;
  if (builtin) {
    // Records that an online context was active for the check, not that a query was sent.
    online = online::online_context_current() != nullptr;
    outcome = tsa_revocation_check(candidate.token, env.pools, env.extra_certs, env.anchors, gen, env.now);
  } else {
    // An authority under a root the user added is judged from embedded data only: no query may be made.
    const online::OnlineContextSuspended offline;
    // The call must stay in this block: the suspension ends when `offline` goes out of scope.
    outcome = tsa_revocation_check(candidate.token, env.pools, env.extra_certs, env.anchors, gen, env.now);
  }
  if (online) {
    if (const auto* u = std::get_if<TsaUnchecked>(&outcome); u && u->query_eligible) {
      // With gen 1000 and an accuracy of 2 seconds, the entry runs from 998 to 1000.
      env.pending.push_back({ev.tsa_cn, gen - *accuracy, gen});
      return std::nullopt;
    }
  }
  // A revoked authority ends here, and so does an unchecked one that was not deferred above.
  if (!std::holds_alternative<TsaGood>(outcome)) return std::nullopt;
  return TimestampProof{ev.tsa_cn, gen - *accuracy, gen, online};
}

}  // namespace

TimestampProofSummary timestamp_proof_of_existence(const std::vector<TimestampCandidate>& candidates,
                                                   const SignerEvidence& pools, const std::vector<x509::Der>& extra_certs,
                                                   const std::vector<x509::Der>& anchors, std::int64_t now) {
  TimestampProofSummary out;
  // Chains may use both sources, so they are joined here; the revocation check still receives them
  // separately.
  std::vector<x509::Der> combined = pools.certificates;
  combined.insert(combined.end(), extra_certs.begin(), extra_certs.end());
  const Env env{anchors, combined, pools, extra_certs, now, out.pending};
  std::vector<TimestampProof> accepted;
  for (const auto& c : candidates) {
    if (auto p = timestamp_proof_for_token(env, c)) accepted.push_back(std::move(*p));
  }
  for (const auto& p : accepted) out.accepted.push_back({p.tsa_name, p.earliest, p.gen_time});
  // The pending list may hold entries even when nothing was accepted.
  if (accepted.empty()) return out;
  out.latest_earliest = accepted.front().earliest;
  out.latest_gen_time = accepted.front().gen_time;
  const TimestampProof* chosen = nullptr;
  // The two maxima are taken independently and may come from different tokens, while the choice
  // looks only at proofs checked online. With earliest times 100 (online), 250 (offline) and 100
  // (online), latest_earliest is 250 and the third proof is chosen, since >= lets the later one
  // win a tie.
  for (const auto& p : accepted) {
    out.latest_earliest = std::max(out.latest_earliest, p.earliest);
    out.latest_gen_time = std::max(out.latest_gen_time, p.gen_time);
    if (p.online_checked && (!chosen || p.earliest >= chosen->earliest)) chosen = &p;
  }
  if (!chosen) {
    out.outcome = TimestampProofSummary::Outcome::NoneCheckedOnline;
  } else {
    out.outcome = TimestampProofSummary::Outcome::Chosen;
    out.chosen = PendingTsaCheck{chosen->tsa_name, chosen->earliest, chosen->gen_time};
  }
  return out;
}

TimestampProofSummary signer_timestamp_proof(bool run, std::span<const std::uint8_t> cms, std::size_t index,
                                             CoveredParts signed_content,
                                             const std::optional<std::pair<x509::DigestAlgId, x509::Der>>& content_digest,
                                             const std::vector<x509::Der>& anchors,
                                             const std::vector<x509::Der>& trust_certs, const SignerEvidence& pools,
                                             std::int64_t now) {
  if (!run) return {};
  auto sd = cms::cms_parse_signed_data(cms);
  std::vector<TimestampCandidate> candidates;
  // A content timestamp is made before the signature and signed with it: it is a signed attribute.
  if (sd && index < sd->signer_infos.size() && sd->signer_infos[index].signed_attrs) {
    // One digest per algorithm, so several tokens with the same algorithm read the content once;
    // the caller's digest saves even that pass.
    std::map<x509::DigestAlgId, x509::Der> digests;
    if (content_digest) digests[content_digest->first] = content_digest->second;
    std::size_t looked = 0;
    for (const cms::Attribute& attr : *sd->signer_infos[index].signed_attrs) {
      if (attr.type != "1.2.840.113549.1.9.16.2.20") continue;
      // Every value looked at counts against the limit, decodable or not.
      cms::Attribute bounded{attr.type, {}};
      for (const auto& value : attr.values) {
        if (looked >= kContentTimestampValues) break;
        ++looked;
        bounded.values.push_back(value);
      }
      for (const auto& token : cms::content_timestamp_token(bounded)) {
        TimestampCandidate c{token, std::nullopt};
        const x509::DigestAlgId alg = timestamp_hash_alg(token);
        // The token's signature and authority are checked before the content is hashed, so an
        // untrusted token costs no pass over it. Such a token stays a candidate without a digest.
        if (alg != x509::DigestAlgId::None && evaluate_signature_timestamp(token, anchors, trust_certs, now)) {
          auto it = digests.find(alg);
          if (it == digests.end()) {
            if (auto d = digest_covered(alg, signed_content)) it = digests.emplace(alg, std::move(*d)).first;
          }
          if (it != digests.end()) c.digest = it->second;
        }
        candidates.push_back(std::move(c));
      }
    }
  }
  // `trust_certs` served only the check before digesting; the final judgement uses the
  // certificates carried by the CMS itself.
  return timestamp_proof_of_existence(candidates, pools, cms_collect_certificates(cms), anchors, now);
}

std::vector<x509::Der> signature_timestamp_certificates(std::span<const std::uint8_t> cms) {
  auto token = signature_timestamp_token(cms);
  if (!token) return {};
  return cms_collect_certificates(*token);
}

}  // namespace dravik_qes_core::verify
