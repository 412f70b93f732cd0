/*
 * Finds the certificate that belongs to a SignerInfo and checks the signature with it. The
 * ess_binding functions gather candidate certificates and hand select_signer a check to run on
 * each fitting one; they differ in the content type, the digest and whether an ESS attribute is
 * required. With a matcher the first certificate that fits both it and the SignerIdentifier
 * decides; without one the fitting certificates are tried until one verifies. Candidates are
 * views, so the holders behind them must outlive the selection.
 */
#include "cms/signer_check.h"

#include <algorithm>
#include <functional>

#include "cms/ess_read.h"
#include "cms/signer_algorithms.h"
#include "x509/sig_alg.h"
#include "x509/signature_value.h"

namespace dravik_qes_core::cms {

namespace {

// Limits how many signature checks a SignedData full of certificates with the same identifier can
// cause.
constexpr std::size_t kMaxExamined = 32;
constexpr const char* kNotBound = "signer certificate not bound by ESS";

using AttrCheck = std::function<SignerInfoOutcome(const X509*, std::span<const std::uint8_t>)>;
using View = std::span<const std::uint8_t>;

SignerCheckResult unbound() { return {SignerInfoOutcome::unsupported(kNotBound), std::nullopt}; }

// An unsupported outcome names no signer, while a failed or malformed one still does. The encoding
// is copied because `der` points into a holder that is gone once the caller returns.
SignerCheckResult with_signer(SignerInfoOutcome outcome, x509::ParsedCert cert, View der) {
  if (outcome.kind == SignerInfoOutcome::Kind::Unsupported) return {std::move(outcome), std::nullopt};
  return {std::move(outcome), CertWithDer{std::move(cert), Bytes(der.begin(), der.end())}};
}

// Runs the ESS check of an attribute check: the certificate's digest against the certHash.
bool ess_hash_holds(const EssCertHash& ess, View cert_der) {
  return std::ranges::equal(ess_cert_digest(ess, cert_der), ess.cert_hash);
}

// `candidates` starts with the `own_count` certificates of the SignedData; later entries are
// reached only through the matcher. An empty list gives the unbound outcome.
SignerCheckResult select_signer(const std::vector<View>& candidates, std::size_t own_count,
                                const SignerInfo& si, const DigestMatcher* matcher, const AttrCheck& check) {
  if (matcher != nullptr) {
    for (View der : candidates) {
      // The digest is compared before parsing, so certificates the attribute does not name are
      // never decoded.
      if (!(*matcher)(der)) continue;
      auto cert = x509::parse_certificate(der);
      if (!cert || !cert_matches_sid(cert->get(), si)) continue;
      // The first match is final even when its check fails; no other certificate is tried in its
      // place.
      SignerInfoOutcome outcome = check(cert->get(), der);
      return with_signer(std::move(outcome), std::move(*cert), der);
    }
    return unbound();
  }
  std::vector<View> examined;
  std::optional<std::pair<SignerInfoOutcome, std::pair<x509::ParsedCert, View>>> first;
  std::optional<SignerInfoOutcome> first_unsupported;
  for (std::size_t i = 0; i < own_count; ++i) {
    View der = candidates[i];
    // A repeated certificate would give the same outcome again and use up a place in the limit.
    if (std::ranges::any_of(examined, [&](View e) { return std::ranges::equal(e, der); })) continue;
    auto cert = x509::parse_certificate(der);
    // A key of the wrong family is passed over here. If it reached the check it would come back as
    // unsupported and, by the ranking below, hide another candidate's invalid signature.
    if (!cert || !cert_matches_sid(cert->get(), si) || sig_alg_key_mismatch(cert->get(), si)) continue;
    // A 33rd distinct fitting certificate ends the search as unbound, dropping the outcomes kept
    // from the first 32.
    if (examined.size() == kMaxExamined) return unbound();
    examined.push_back(der);
    SignerInfoOutcome outcome = check(cert->get(), der);
    if (outcome.kind == SignerInfoOutcome::Kind::Verified) return with_signer(std::move(outcome), std::move(*cert), der);
    if (outcome.kind == SignerInfoOutcome::Kind::Unsupported && !first_unsupported) first_unsupported = outcome;
    if (!first) first.emplace(std::move(outcome), std::pair{std::move(*cert), der});
  }
  // With nothing verified, an unsupported outcome outranks the others: invalid followed by
  // unsupported gives unsupported, without a certificate. Otherwise the first failure is reported
  // with its certificate.
  if (first_unsupported) return {std::move(*first_unsupported), std::nullopt};
  if (first) return with_signer(std::move(first->first), std::move(first->second.first), first->second.second);
  return unbound();
}

// The encodings of the certificates the SignedData carries, as signed_data_certificates gives them: only the
// bytes are searched (each candidate is decoded again as it is tried), so no copy of a decoded certificate is
// made for them.
std::vector<View> carried(const ParsedSignedData& sd, std::vector<Bytes>& holder) {
  // The returned views point into `holder`, which the caller must keep alive and unchanged.
  // Choices other than plain certificates, and those that give no encoding, are left out.
  holder.clear();
  if (sd.certificates) {
    for (const CertificateChoice& c : *sd.certificates) {
      if (!c.cert) continue;
      Bytes der = x509::cert_der(c.cert->get());
      if (!der.empty()) holder.push_back(std::move(der));
    }
  }
  std::vector<View> out;
  out.reserve(holder.size());
  for (const Bytes& der : holder) out.emplace_back(der);
  return out;
}

SignerCheckResult bind_with_attrs(const ParsedSignedData& sd, const SignerInfo& si, const DigestMatcher* matcher,
                                  View digest, std::string_view content_type, bool ess_required) {
  std::vector<Bytes> holder;
  const auto candidates = carried(sd, holder);
  return select_signer(candidates, candidates.size(), si, matcher, [&](const X509* cert, View der) {
    return signed_attrs_check(cert, der, si, digest, content_type, ess_required, true);
  });
}

}  // namespace

// Reports only a clear crossing of RSA and EC. Other pairs, such as an unknown signature OID,
// return false and are judged by check_signer_algorithms. The list is wider than what that
// function accepts, as it also holds SHA-1 with RSA (1.2.840.113549.1.1.5).
bool sig_alg_key_mismatch(const X509* cert, const SignerInfo& si) {
  const std::string& sig = si.signature_algorithm.oid;
  const std::string key = x509::spki_algorithm_oid(cert);
  static constexpr std::string_view kRsaAlgorithms[] = {"1.2.840.113549.1.1.1",  "1.2.840.113549.1.1.11",
                                                        "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13",
                                                        "1.2.840.113549.1.1.10", "1.2.840.113549.1.1.5"};
  if (std::ranges::find(kRsaAlgorithms, sig) != std::end(kRsaAlgorithms) && key == "1.2.840.10045.2.1") return true;
  return sig.starts_with("1.2.840.10045.4.") && key == "1.2.840.113549.1.1.1";
}

// Runs from the cheap attribute comparisons to the signature value, and the first failure is the
// one reported. The ESS binding is tested before the value, so a certificate the attribute does
// not name ends as signature_invalid without any public-key operation.
SignerInfoOutcome signed_attrs_check(const X509* cert, View cert_der, const SignerInfo& si, View expected_digest,
                                     std::string_view expected_content_type, bool ess_required, bool lenient_digest_info) {
  if (!si.signed_attrs) return SignerInfoOutcome::malformed("no signedAttrs");
  if (auto objection = check_signer_algorithms(si, cert)) return *objection;
  if (first_signed_attr_value(si, kOidContentType) == nullptr) {
    return SignerInfoOutcome::malformed("missing content-type signed attr");
  }
  auto ct = content_type_attr(si);
  if (!ct) return SignerInfoOutcome::malformed("missing content-type signed attr");
  if (*ct != expected_content_type) return SignerInfoOutcome::malformed("content-type mismatch");
  auto md = message_digest_attr(si);
  if (!md) return SignerInfoOutcome::malformed("no message-digest attr");
  if (!std::ranges::equal(*md, expected_digest)) return SignerInfoOutcome::digest_mismatch();
  const EssReading ess = read_signing_certificate(si);
  if (const auto* hash = std::get_if<EssCertHash>(&ess)) {
    // A readable hash must hold even when `ess_required` is false; that flag only decides whether
    // an absent or unreadable attribute is tolerated.
    if (!ess_hash_holds(*hash, cert_der)) return SignerInfoOutcome::signature_invalid();
  } else if (ess_required) {
    if (std::holds_alternative<EssUnreadable>(ess)) {
      return SignerInfoOutcome::unsupported("ESS signing-certificate hashAlgorithm is not SHA-256/384/512");
    }
    return SignerInfoOutcome::malformed("missing ESS signing-certificate-v2");
  }
  // Repeats the algorithm and digest tests, which have passed by now, before it verifies the
  // value.
  return verify_signed_attrs_signature(cert, si, expected_digest, lenient_digest_info);
}

SignerInfoOutcome countersig_attrs_check(const SignerInfo& si, View countersigned_value, const X509* cert,
                                         View cert_der) {
  if (!si.signed_attrs) return SignerInfoOutcome::unsupported("counter-signature without signed attributes");
  if (auto objection = check_signer_algorithms(si, cert)) return *objection;
  // CMS does not allow a content-type attribute in a counter-signature, as what is signed is
  // another signature value and not typed content.
  if (first_signed_attr_value(si, kOidContentType) != nullptr) {
    return SignerInfoOutcome::unsupported("counter-signature carries a content-type");
  }
  // The SHA-256 fallback of digest_for_signer cannot apply here, because the algorithm check above
  // has already refused other digests.
  const Bytes digest = digest_for_signer(si, countersigned_value);
  auto md = message_digest_attr(si);
  if (!md) return SignerInfoOutcome::malformed("no message-digest attr");
  if (*md != digest) return SignerInfoOutcome::digest_mismatch();
  const EssReading ess = read_signing_certificate(si);
  // The ESS attribute is optional for a counter-signature: absent or unreadable passes, but a hash
  // that is there must match.
  if (const auto* hash = std::get_if<EssCertHash>(&ess); hash && !ess_hash_holds(*hash, cert_der)) {
    return SignerInfoOutcome::signature_invalid();
  }
  return verify_signed_attrs_signature(cert, si, digest, true);
}

// `hash` stays unset both when the attribute is absent and when it is unreadable; a caller that
// has to tell these apart reads the attribute itself.
EssMatcherHolder ess_matcher_for(const SignerInfo& si) {
  EssMatcherHolder out;
  EssReading ess = read_signing_certificate(si);
  if (auto* hash = std::get_if<EssCertHash>(&ess)) out.hash = std::move(*hash);
  return out;
}

SignerCheckResult ess_binding_pdf(const ParsedSignedData& sd, const SignerInfo& si, const DigestMatcher* matcher,
                                  View expected_digest) {
  // Many PDF tools bind their signer by the SignerIdentifier alone. Whether the value holds still decides between
  // a broken signature and one whose signer certificate is merely not bound.
  SignerCheckResult r;
  bool bound = true;
  // Without signed attributes there is no ESS hash to match, so the matcher is not used and the
  // candidates are tried by SignerIdentifier.
  if (!si.signed_attrs) {
    bound = false;
    std::vector<Bytes> holder;
    const auto candidates = carried(sd, holder);
    r = select_signer(candidates, candidates.size(), si, nullptr, [&](const X509* cert, View) {
      return verify_content_signature(cert, si, expected_digest);
    });
  } else {
    // An unreadable attribute counts as bound. That makes ESS required in the check, which then
    // reports the unsupported hash algorithm instead of passing over it.
    bound = !std::holds_alternative<EssAbsent>(read_signing_certificate(si));
    r = bind_with_attrs(sd, si, matcher, expected_digest, kOidIdData, bound);
  }
  // Only success is turned into unbound. A digest mismatch or an invalid signature stays visible,
  // because it says more than the missing binding.
  if (!bound && r.outcome.kind == SignerInfoOutcome::Kind::Verified) return unbound();
  return r;
}

SignerCheckResult ess_binding_cades(const ParsedSignedData& sd, const SignerInfo& si, const DigestMatcher* matcher,
                                    const CheckContext& context) {
  return bind_with_attrs(sd, si, matcher, context.expected_digest, context.expected_content_type, context.ess_required);
}

SignerCheckResult ess_binding_udf(const ParsedSignedData& sd, const SignerInfo& si, const DigestMatcher* matcher,
                                  View expected_digest, std::string_view expected_content_type) {
  // ESS is not required here: its absence does not fail the check, though a readable hash still
  // has to match.
  return bind_with_attrs(sd, si, matcher, expected_digest, expected_content_type, false);
}

SignerCheckResult ess_binding_for_timestamp(const ParsedSignedData& sd, const SignerInfo& si,
                                            const DigestMatcher* matcher,
                                            const std::vector<std::vector<std::uint8_t>>& extra_certs,
                                            std::optional<View> tst_info_digest) {
  std::vector<Bytes> holder;
  auto candidates = carried(sd, holder);
  // Taken before the extras are appended, so that `own` marks where the token's own certificates
  // end.
  const std::size_t own = candidates.size();
  // Extra certificates are searched only when the token's own attribute names the certificate.
  if (matcher != nullptr) {
    for (const auto& extra : extra_certs) candidates.emplace_back(extra);
  }
  return select_signer(candidates, own, si, matcher, [&](const X509* cert, View der) {
    // Reached only once a certificate fits; with no fitting candidate the result is unbound even
    // if the TSTInfo digest is missing too.
    if (!tst_info_digest) return SignerInfoOutcome::malformed("no TSTInfo");
    return signed_attrs_check(cert, der, si, *tst_info_digest, kOidTstInfo, true, true);
  });
}

// The signed content is the value of the signature being countersigned; countersig_attrs_check
// digests it with this SignerInfo's own algorithm, so no digest is passed in.
SignerCheckResult ess_binding_countersignature(const ParsedSignedData& sd, const SignerInfo& si,
                                               const DigestMatcher* matcher, View countersigned_value) {
  std::vector<Bytes> holder;
  const auto candidates = carried(sd, holder);
  return select_signer(candidates, candidates.size(), si, matcher, [&](const X509* cert, View der) {
    return countersig_attrs_check(si, countersigned_value, cert, der);
  });
}

}  // namespace dravik_qes_core::cms
