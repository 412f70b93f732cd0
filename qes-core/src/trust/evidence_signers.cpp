// The signers of revocation evidence off a certificate's path: indirect CRL issuers and OCSP delegates.
#include "trust/evidence_signers.h"

#include <map>
#include <memory>
#include <utility>

#include "logging/log.h"
#include "trust/chain.h"
#include "trust/crl_read.h"
#include "trust/ocsp.h"

namespace dravik_qes_core::trust {
namespace {

constexpr std::string_view kTarget = "dravik_qes_core::verify::revocation";
// A CRL issuer's or a delegate's own status is one level; its own evidence signers another. Deeper chains of
// evidence about evidence are not followed.
constexpr unsigned kMaxDepth = 2;
constexpr std::string_view kOcspNoCheck = "1.3.6.1.5.5.7.48.1.5";

// A pool list that was not given reads as an empty one. The empty vector is static because callers
// bind the returned reference, which a local vector would leave dangling.
const std::vector<x509::Der>& or_empty(const std::vector<x509::Der>* list) {
  static const std::vector<x509::Der> empty;
  return list == nullptr ? empty : *list;
}

}  // namespace

bool refutes_signer(const RevocationCheck& check, std::int64_t at) {
  switch (check.outcome) {
    case RevocationOutcome::RevokedBeforePoe:
    case RevocationOutcome::OnHold: return true;
    // A revocation dated after `at` still refutes when the key was already invalid by then. With
    // `at` 1000, an invalidity date of 900 or 1000 gives true, while 1100 or no date at all gives
    // false, unless the date was there but unreadable.
    case RevocationOutcome::RevokedAfterPoe:
      return check.invalidity_unreadable || (check.earliest_invalidity && *check.earliest_invalidity <= at);
    default: return false;
  }
}

// Both returned functions capture `pool`, `crls` and `ocsps` by reference, so these must outlive
// the result and its copies; `relaxed` and `depth` are captured by value.
EvidenceSigners evidence_signers(const RevocationPool& pool, const std::vector<x509::Der>& crls,
                                 const std::vector<x509::Der>& ocsps, bool relaxed, unsigned depth) {
  EvidenceSigners out;
  // This ends the recursion: functions built at depth 0 run checks at depth 1, those built at 1
  // run checks at 2, and at 2 both stay empty.
  if (depth >= kMaxDepth) return out;
  // One answer per delegate and time for the whole check: many answers of one delegate ask its status once.
  auto asked = std::make_shared<std::map<std::pair<x509::Der, std::int64_t>, bool>>();
  // The map is held by shared_ptr so that copies of this std::function go on sharing one set of
  // answers.
  out.responder_refuted = [&pool, &crls, &ocsps, relaxed, depth, asked](const X509* delegate, const X509* issuer,
                                                                        std::int64_t at) {
    if (x509::find_extension(delegate, kOcspNoCheck)) {
      logging::debug(kTarget, "evidence_signers: delegate {} carries ocsp-nocheck, its status is not asked",
                     x509::cert_short_id(delegate));
      return false;
    }
    x509::Der delegate_der = x509::cert_der(delegate);
    if (auto it = asked->find({delegate_der, at}); it != asked->end()) return it->second;
    // The path has just two certificates, with the delegate at its head as the one whose status is
    // asked and its issuer behind it.
    const RevocationCheck own =
        check_revocation_at_depth({delegate_der, x509::cert_der(issuer)}, crls, ocsps, at, relaxed, pool, depth + 1);
    const bool refuted = refutes_signer(own, at);
    asked->emplace(std::pair{std::move(delegate_der), at}, refuted);
    logging::debug(kTarget, "evidence_signers: delegate {} own status {} at {} -> {}", x509::cert_short_id(delegate),
                   revocation_outcome_name(own.outcome), at, refuted ? "refuted" : "believed");
    return refuted;
  };
  // Without anchors no CRL issuer could be believed, so that function stays empty; the delegate
  // check set above works without them.
  if (pool.anchors == nullptr || pool.anchors->empty()) return out;
  out.off_path_crl_issuer = [&pool, &crls, &ocsps, relaxed, depth](std::span<const std::uint8_t> crl_der,
                                                                   X509_CRL* crl) -> std::optional<x509::ParsedCert> {
    // The CRL's thisUpdate is the time at which the issuer's path and revocation are judged, so a
    // CRL whose time cannot be read finds no issuer.
    const std::optional<std::int64_t> at = crl_this_update(crl);
    if (!at) return std::nullopt;
    const std::vector<x509::Der>& certificates = or_empty(pool.certificates);
    const std::vector<x509::Der>& anchors = or_empty(pool.anchors);
    // Anchors are searched after the pool's certificates, so an anchor that signed the CRL itself
    // can be found too.
    for (const std::vector<x509::Der>* list : {&certificates, &anchors}) {
      for (const x509::Der& der : *list) {
        auto cand = x509::parse_certificate(der);
        // Name and key usage are compared before the signature is checked, and the path is built
        // last, which keeps the costly steps for likely candidates.
        if (!cand || !names_equal(X509_get_subject_name(cand->get()), X509_CRL_get_issuer(crl)) ||
            !may_sign_crls(cand->get()) || !crl_signature_verifies_kept(crl_der, crl, cand->get())) {
          continue;
        }
        const chain::ChainOutcome chain =
            chain::evaluate_for(cand->get(), certificates, anchors, *at, chain::LeafPurpose::CrlSigning);
        if (!chain.trusted || chain.leaf_validity != chain::LeafValidity::Valid) {
          logging::warn(kTarget, "evidence_signers: CRL issuer {} does not chain to an anchor at thisUpdate={} ({})",
                        x509::cert_short_id(cand->get()), *at,
                        chain.code ? chain_code_name(*chain.code) : std::string_view("outside its validity"));
          continue;
        }
        // The issuer and every CA between it and the anchor, each judged as the head of the rest of its path:
        // a revoked intermediate takes the CRL issuer's authority with it.
        bool refuted = false;
        // The last certificate of the path, the anchor, is not asked about. For issuer,
        // intermediate, anchor the loop runs for 0 and 1; writing the bound as `i + 1` also keeps
        // an empty path from wrapping around.
        for (std::size_t i = 0; i + 1 < chain.path.size() && !refuted; ++i) {
          const std::vector<x509::Der> from_here(chain.path.begin() + static_cast<std::ptrdiff_t>(i), chain.path.end());
          const RevocationCheck own =
              check_revocation_at_depth(from_here, crls, ocsps, *at, relaxed, pool, depth + 1);
          if (refutes_signer(own, *at)) {
            logging::warn(kTarget,
                          "evidence_signers: CRL issuer {} — certificate {} of its path is {} at thisUpdate={} — its "
                          "CRL is not used",
                          x509::cert_short_id(cand->get()), i, revocation_outcome_name(own.outcome), *at);
            refuted = true;
          }
        }
        // A refuted candidate does not end the search, since another certificate of the same name
        // and key may have a good path.
        if (refuted) continue;
        logging::debug(kTarget, "evidence_signers: CRL issuer {} chains to an anchor off the certificate's path",
                       x509::cert_short_id(cand->get()));
        return cand;
      }
    }
    return std::nullopt;
  };
  return out;
}

}  // namespace dravik_qes_core::trust
