// SignerInfo verification: choosing and binding the signer certificate, the attribute checks, and one
// entry point per kind of signature (PDF, CAdES, UDF, timestamp token, counter-signature).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cms/ess_read.h"
#include "cms/signed_data.h"
#include "cms/signer_attrs_read.h"
#include "cms/signer_lookup.h"
#include "x509/signer_outcome.h"

namespace dravik_qes_core::cms {

using x509::SignerInfoOutcome;

// `signer` is absent exactly when the outcome is Unsupported.
struct SignerCheckResult {
  SignerInfoOutcome outcome;
  std::optional<CertWithDer> signer;
};

// The certificate's key type contradicts the signatureAlgorithm (RSA algorithm with an EC key, ECDSA with an
// RSA key).
bool sig_alg_key_mismatch(const X509* cert, const SignerInfo& si);

SignerInfoOutcome signed_attrs_check(const X509* cert, std::span<const std::uint8_t> cert_der, const SignerInfo& si,
                                     std::span<const std::uint8_t> expected_digest,
                                     std::string_view expected_content_type, bool ess_required, bool lenient_digest_info);

SignerInfoOutcome countersig_attrs_check(const SignerInfo& si, std::span<const std::uint8_t> countersigned_value,
                                         const X509* cert, std::span<const std::uint8_t> cert_der);

// The matcher a SignerInfo's own signing-certificate attribute (v2, else v1) gives, when it gives a usable hash.
// The matcher borrows from `holder`, which must outlive it.
struct EssMatcherHolder {
  std::optional<EssCertHash> hash;
  std::optional<DigestMatcher> matcher() const {
    if (!hash) return std::nullopt;
    return DigestMatcher{hash->id, hash->cert_hash, hash->sha1};
  }
};
EssMatcherHolder ess_matcher_for(const SignerInfo& si);

struct CheckContext {
  std::span<const std::uint8_t> expected_digest;
  std::string expected_content_type;
  bool ess_required = false;
};

// A PDF signature without any signing-certificate attribute, or without signed attributes at all (the value then
// signs the content digest itself), still has its value checked: when it verifies, the result is Unsupported
// "signer certificate not bound by ESS"; when it does not, SignatureInvalid with the certificate tried.
SignerCheckResult ess_binding_pdf(const ParsedSignedData& sd, const SignerInfo& si, const DigestMatcher* matcher,
                                  std::span<const std::uint8_t> expected_digest);
SignerCheckResult ess_binding_cades(const ParsedSignedData& sd, const SignerInfo& si, const DigestMatcher* matcher,
                                    const CheckContext& context);
SignerCheckResult ess_binding_udf(const ParsedSignedData& sd, const SignerInfo& si, const DigestMatcher* matcher,
                                  std::span<const std::uint8_t> expected_digest, std::string_view expected_content_type);
SignerCheckResult ess_binding_for_timestamp(const ParsedSignedData& sd, const SignerInfo& si,
                                            const DigestMatcher* matcher,
                                            const std::vector<std::vector<std::uint8_t>>& extra_certs,
                                            std::optional<std::span<const std::uint8_t>> tst_info_digest);
SignerCheckResult ess_binding_countersignature(const ParsedSignedData& sd, const SignerInfo& si,
                                               const DigestMatcher* matcher,
                                               std::span<const std::uint8_t> countersigned_value);
inline SignerCheckResult ess_binding_xades(const ParsedSignedData& sd, const SignerInfo& si, const DigestMatcher* matcher,
                                           std::span<const std::uint8_t> countersigned_value) {
  return ess_binding_countersignature(sd, si, matcher, countersigned_value);
}

}  // namespace dravik_qes_core::cms
