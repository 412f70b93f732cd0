/*
 * Decides whether a SignerInfo's signature algorithm, digest algorithm and signer key fit
 * together, then checks the signature value. Both verifiers run check_signer_algorithms first, and
 * later steps lean on it: value_over_digest_now picks its primitive from the signature OID and
 * treats whatever is neither ECDSA nor PSS as RSA PKCS#1 v1.5. With signed attributes the
 * signature covers the digest of their re-encoding; without them it covers the content digest
 * itself. Both paths end in value_over_digest, which keeps outcomes in the verification memo.
 */
#include "cms/signer_algorithms.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "cms/signer_attrs_read.h"
#include "x509/ecdsa_attrs.h"
#include "x509/sig_alg.h"
#include "x509/signature_value.h"
#include "x509/verification_memo.h"

namespace dravik_qes_core::cms {

namespace {

using x509::DigestAlgId;

// Serves both as the key algorithm of an RSA certificate and as a signature algorithm that names
// no hash, in which case the hash comes from digestAlgorithm.
constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kRsaPss = "1.2.840.113549.1.1.10";
constexpr std::string_view kEcPublicKey = "1.2.840.10045.2.1";
constexpr std::string_view kEcdsaSha256 = "1.2.840.10045.4.3.2";
constexpr std::string_view kEcdsaSha384 = "1.2.840.10045.4.3.3";
constexpr std::string_view kEcdsaSha512 = "1.2.840.10045.4.3.4";

// None covers plain rsaEncryption as well as OIDs that are not RSA at all, so the caller has to
// test for kRsaEncryption separately.
DigestAlgId rsa_pkcs1_hash(std::string_view oid) {
  if (oid == "1.2.840.113549.1.1.11") return DigestAlgId::Sha256;
  if (oid == "1.2.840.113549.1.1.12") return DigestAlgId::Sha384;
  if (oid == "1.2.840.113549.1.1.13") return DigestAlgId::Sha512;
  return DigestAlgId::None;
}

// Each row ties one signature OID to one hash and one curve. A P-384 key under ecdsa-with-SHA256
// is therefore refused, although ECDSA itself would allow the pair.
struct EcdsaRule {
  std::string_view oid;
  DigestAlgId id;
  const char* hash_text;
  bool (*on_curve)(const X509*);
};
constexpr EcdsaRule kEcdsaRules[] = {
    {kEcdsaSha256, DigestAlgId::Sha256, "ecdsa-with-SHA256 requires a SHA-256 digestAlgorithm (RFC 5753)",
     x509::is_p256_key},
    {kEcdsaSha384, DigestAlgId::Sha384, "ecdsa-with-SHA384 requires a SHA-384 digestAlgorithm (RFC 5753)",
     x509::is_p384_key},
    {kEcdsaSha512, DigestAlgId::Sha512, "ecdsa-with-SHA512 requires a SHA-512 digestAlgorithm (RFC 5753)",
     x509::is_p521_key},
};

}  // namespace

// Settles the digest first, then branches on the signature OID: PSS, the ECDSA table, PKCS#1 v1.5.
// Within a branch the hash is tested before the key, which decides the text reported when both are
// wrong.
std::optional<SignerInfoOutcome> check_signer_algorithms(const SignerInfo& si, const X509* cert) {
  const DigestAlgId id = x509::digest_alg_id(si.digest_algorithm.alg.get());
  if (id == DigestAlgId::None) {
    return SignerInfoOutcome::unsupported("digestAlgorithm " + si.digest_algorithm.oid + " is not SHA-256/384/512");
  }
  // A missing attribute passes here, since a SignerInfo may have none;
  // verify_signed_attrs_signature reports it where it is needed. A 20-byte value under SHA-256,
  // which wants 32, is reported as unsupported and not as a digest mismatch.
  if (auto md = message_digest_attr(si); md && md->size() != x509::digest_length(id)) {
    return SignerInfoOutcome::unsupported("message-digest length disagrees with the digestAlgorithm");
  }
  const std::string& sig = si.signature_algorithm.oid;
  const std::string key = x509::spki_algorithm_oid(cert);
  if (sig == kRsaPss) {
    // Parameters that merely leave the salt length out are not Refused; value_over_digest_now
    // deals with them.
    if (x509::pss_params_check(si.signature_algorithm.alg.get(), id).kind == x509::PssParamsCheck::Kind::Refused) {
      return SignerInfoOutcome::unsupported("RSASSA-PSS hash/MGF does not match the digestAlgorithm (or unsupported)");
    }
    if (key != kRsaEncryption) return SignerInfoOutcome::unsupported("RSASSA-PSS with a non-RSA key");
    return std::nullopt;
  }
  for (const EcdsaRule& rule : kEcdsaRules) {
    if (sig != rule.oid) continue;
    if (id != rule.id) return SignerInfoOutcome::unsupported(rule.hash_text);
    if (key != kEcPublicKey) return SignerInfoOutcome::unsupported("ECDSA signature with a non-EC key");
    if (!rule.on_curve(cert)) {
      return SignerInfoOutcome::unsupported("ECDSA on an unsupported curve (only P-256/P-384/P-521 offline)");
    }
    return std::nullopt;
  }
  const DigestAlgId rsa_hash = rsa_pkcs1_hash(sig);
  // An OID that names a hash must agree with digestAlgorithm: 1.2.840.113549.1.1.11 with SHA-384
  // is refused. Plain rsaEncryption goes with any of the three digests.
  if (sig == kRsaEncryption || rsa_hash != DigestAlgId::None) {
    if (rsa_hash != DigestAlgId::None && rsa_hash != id) {
      return SignerInfoOutcome::unsupported("RSA signatureAlgorithm hash disagrees with the digestAlgorithm");
    }
    if (key != kRsaEncryption) return SignerInfoOutcome::unsupported("non-RSA/EC signer key needs the DSS engine");
    return std::nullopt;
  }
  return SignerInfoOutcome::unsupported("signatureAlgorithm " + sig + " is not verified here");
}

namespace {

// The signature value over `digest`, made with the SignerInfo's digestAlgorithm `id`, once the algorithm rules
// have tied the signature algorithm, the key and `id` together.
SignerInfoOutcome value_over_digest_now(const X509* cert, const SignerInfo& si, DigestAlgId id,
                                        std::span<const std::uint8_t> digest, bool lenient_digest_info) {
  const std::string& sig = si.signature_algorithm.oid;
  if (sig == kEcdsaSha256) return x509::verify_ecdsa_p256_sha256(cert, si.signature, digest);
  if (sig == kEcdsaSha384) return x509::verify_ecdsa_p384_sha384(cert, si.signature, digest);
  if (sig == kEcdsaSha512) return x509::verify_ecdsa_p521_sha512(cert, si.signature, digest);

  EVP_PKEY* key = x509::rsa_public_key(cert);
  if (key == nullptr) return SignerInfoOutcome::unsupported("signer RSA key unreadable here");
  if (sig == kRsaPss) {
    const x509::PssParamsCheck pss = x509::pss_params_check(si.signature_algorithm.alg.get(), id);
    // With a stated salt length there is one way to verify, so a failure settles that the
    // signature is invalid.
    if (pss.kind == x509::PssParamsCheck::Kind::Explicit) {
      return x509::pss_verify_digest(key, id, pss.salt_length, digest, si.signature)
                 ? SignerInfoOutcome::verified()
                 : SignerInfoOutcome::signature_invalid();
    }
    // Without a stated salt length a failure shows only that none of the tried lengths fits, so
    // the outcome is unsupported and not invalid.
    return x509::pss_verify_salt_candidates(key, id, digest, si.signature)
               ? SignerInfoOutcome::verified()
               : SignerInfoOutcome::unsupported("RSASSA-PSS omitted saltLength; none verified");
  }
  return x509::pkcs1v15_verify_digest(key, id, digest, si.signature, lenient_digest_info)
             ? SignerInfoOutcome::verified()
             : SignerInfoOutcome::signature_invalid();
}

// The outcome follows from the key, the signature algorithm with its parameters, the digest algorithm, the
// digest, the value and the leniency alone: within one verification each such check is made once.
SignerInfoOutcome value_over_digest(const X509* cert, const SignerInfo& si, DigestAlgId id,
                                    std::span<const std::uint8_t> digest, bool lenient_digest_info) {
  // The key must hold every input that can change the outcome. A new parameter of
  // value_over_digest_now has to be added to it, or two different checks could share one result.
  const auto kept = x509::memo_value<SignerInfoOutcome>(
      [&]() -> std::optional<x509::MemoKey> {
        const x509::Der spki = x509::spki_der(cert);
        const x509::Der alg = x509::algorithm_identifier_der(si.signature_algorithm.alg.get());
        // An empty encoding would make different keys or algorithms look alike, so no memo key is
        // formed.
        if (spki.empty() || alg.empty()) return std::nullopt;
        x509::MemoKey key("cms.signer_value");
        // The whole AlgorithmIdentifier goes in, not just its OID, because PSS parameters such as
        // the salt length affect the result.
        key.add(spki)
            .add(alg)
            .add_number(static_cast<std::uint64_t>(id))
            .add(digest)
            .add(si.signature)
            .add_number(lenient_digest_info ? 1 : 0);
        return key;
      },
      [&] {
        return std::make_shared<const SignerInfoOutcome>(value_over_digest_now(cert, si, id, digest, lenient_digest_info));
      });
  return *kept;
}

}  // namespace

// The order fixes which outcome is reported: algorithm objections come before a missing or
// differing message digest, and that before the signature value.
SignerInfoOutcome verify_signed_attrs_signature(const X509* cert, const SignerInfo& si,
                                                std::span<const std::uint8_t> content_digest, bool lenient_digest_info) {
  if (!si.signed_attrs) return SignerInfoOutcome::malformed("no signedAttrs");
  if (auto objection = check_signer_algorithms(si, cert)) return *objection;
  auto md = message_digest_attr(si);
  if (!md) return SignerInfoOutcome::malformed("no message-digest attr");
  // This comparison is the only link between the content and the signature, which covers the
  // attributes alone. Without it a valid signature would be accepted for other content.
  if (!std::ranges::equal(*md, content_digest)) return SignerInfoOutcome::digest_mismatch();
  auto encoded = signed_attrs_der(si);
  if (!encoded) return SignerInfoOutcome::malformed("signedAttrs encode: attribute type not encodable");
  const DigestAlgId id = x509::digest_alg_id(si.digest_algorithm.alg.get());
  // What is verified is the digest of the encoded attributes; `content_digest` plays no further
  // part.
  return value_over_digest(cert, si, id, x509::compute_digest(id, *encoded), lenient_digest_info);
}

// Does not look at `signed_attrs`: the caller must choose this function only when they are absent.
// PKCS#1 v1.5 values are checked with the lenient DigestInfo setting.
SignerInfoOutcome verify_content_signature(const X509* cert, const SignerInfo& si,
                                           std::span<const std::uint8_t> content_digest) {
  if (auto objection = check_signer_algorithms(si, cert)) return *objection;
  const DigestAlgId id = x509::digest_alg_id(si.digest_algorithm.alg.get());
  if (content_digest.size() != x509::digest_length(id)) return SignerInfoOutcome::digest_mismatch();
  return value_over_digest(cert, si, id, content_digest, true);
}

}  // namespace dravik_qes_core::cms
