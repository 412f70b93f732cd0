/*
 * Checks the signature on a timestamp token and lists the certificates a SignedData carries. The
 * check parses the token, hashes its TSTInfo for the one signer, lets the ESS binding find the
 * certificate and test the signature, and then lets the basic signed-attribute check overrule that
 * outcome. The final outcome is folded into the small numeric code.
 */
#include "cms/timestamp_signer.h"

#include "asn1/der.h"
#include "cms/signed_data.h"
#include "cms/signer_attrs_read.h"
#include "cms/signer_check.h"
#include "cms/signer_lookup.h"

namespace dravik_qes_core::cms {
namespace {

constexpr std::string_view kTstInfoOid = "1.2.840.113549.1.9.16.1.4";

// The TSTInfo octets of a parsed token: the eContent OCTET STRING when its type is id-ct-TSTInfo.
std::optional<Bytes> tst_info_of(const ParsedSignedData& sd) {
  if (sd.econtent_type != kTstInfoOid || !sd.econtent) return std::nullopt;
  // The digest covers only the content octets, so the OCTET STRING tag and length are stripped
  // here.
  auto octets = asn1::der::whole_element(*sd.econtent, 0x04);
  if (!octets) return std::nullopt;
  return Bytes(octets->content.begin(), octets->content.end());
}

}  // namespace

std::vector<x509::Der> cms_collect_certificates(std::span<const std::uint8_t> cms_bytes) {
  std::vector<x509::Der> out;
  auto sd = cms_signed_data_kept(cms_bytes);
  if (!sd || !sd->certificates) return out;
  for (const auto& choice : *sd->certificates) {
    if (choice.cert) out.push_back(choice.der);
  }
  return out;
}

TimestampSignatureCheck verify_timestamp_signature(std::span<const std::uint8_t> token,
                                                   const std::vector<x509::Der>& extra_certs) {
  TimestampSignatureCheck out;
  auto sd = cms_signed_data_kept(token);
  // Unreadable input and an empty signer list keep the default code 2, while two signers give code
  // 1 below.
  if (!sd || sd->signer_infos.empty()) return out;
  // A token carries the authority's signature and no other: a second SignerInfo makes it no token.
  if (sd->signer_infos.size() != 1) {
    out.code = 1;
    return out;
  }
  const SignerInfo& si = sd->signer_infos.front();
  std::optional<Bytes> digest;
  if (auto tst = tst_info_of(*sd)) digest = digest_for_signer(si, *tst);
  const EssMatcherHolder holder = ess_matcher_for(si);
  // The matcher borrows from the holder and the view from the digest, so both owners must stay in
  // scope until the binding call returns.
  const auto matcher = holder.matcher();
  std::optional<std::span<const std::uint8_t>> digest_view;
  if (digest) digest_view = std::span<const std::uint8_t>(*digest);
  SignerCheckResult result = ess_binding_for_timestamp(*sd, si, matcher ? &*matcher : nullptr, extra_certs, digest_view);
  x509::SignerInfoOutcome outcome = result.outcome;
  // A finding here replaces the binding outcome: a digest mismatch ends as code 1 and another
  // attribute fault as code 2. Without a TSTInfo digest this step is skipped.
  if (digest) {
    if (auto basic = signed_attrs_basic_check(si, *digest, kTstInfoOid)) {
      outcome = basic->digest_mismatch ? x509::SignerInfoOutcome::digest_mismatch()
                                       : x509::SignerInfoOutcome::malformed(basic->text);
    }
  }
  using K = x509::SignerInfoOutcome::Kind;
  switch (outcome.kind) {
    case K::Verified: out.code = 0; break;
    case K::DigestMismatch:
    case K::SignatureInvalid: out.code = 1; break;
    case K::Malformed:
    case K::Unsupported: out.code = 2; break;
  }
  if (result.signer) out.tsa_cert = result.signer->second;
  return out;
}

}  // namespace dravik_qes_core::cms
