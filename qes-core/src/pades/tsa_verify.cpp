/*
 * Decides whether a timestamp token may be accepted, and offers helpers for reading CRLs and
 * ordering certificates. tsa_response_verify runs its checks in a fixed order and returns the code
 * of the first that fails: imprint, nonce, time, signature, certificate, chain, revocation. Once
 * genTime has passed the clock window, the certificate, chain and revocation checks are judged at
 * that time, not at the caller's now. The helper timestamp_token_check orders certificates by
 * their Names alone and verifies no signatures.
 */
#include "pades/tsa_verify.h"

#include <limits>

#include <openssl/x509v3.h>

#include "asn1/oid_text.h"
#include "asn1/time.h"
#include "cms/timestamp_signer.h"
#include "pades/tsa.h"
#include "trust/anchors.h"
#include "trust/chain.h"
#include "trust/crl_read.h"
#include "trust/revocation.h"
#include "x509/cert_readers.h"
#include "x509/timestamping_usage.h"

namespace dravik_qes_core::pades {
namespace {

using C = TsaCheckCode;

constexpr std::string_view kSha256Oid = "2.16.840.1.101.3.4.2.1";
constexpr std::int64_t kClockWindow = 600;

// Clamps at the limits of the type, since signed overflow is undefined; a now within 600 of the
// maximum yields the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

// Covers the results where the path could not be tied to an anchor. A missing code is not
// tolerated.
bool tolerated_unanchored(std::optional<trust::chain::ChainCode> code) {
  using CC = trust::chain::ChainCode;
  return code && (*code == CC::NoIssuerFound || *code == CC::SelfSignedNotAnchor || *code == CC::LinkUnverifiable);
}

}  // namespace

std::expected<TsaCheckOk, TsaCheckCode> tsa_response_verify(std::span<const std::uint8_t> token,
                                                            const TsaCheckInput& in) {
  // 1-2: the imprint.
  auto alg = tst_imprint_algorithm(token);
  if (!alg) return std::unexpected(C::TsrMalformed);
  if (*alg != kSha256Oid) return std::unexpected(C::TsrImprintAlgorithmMismatch);
  auto imprint = tst_message_imprint(token);
  if (!imprint) return std::unexpected(C::TsrMalformed);
  // Both sizes are tested first, so std::equal cannot read past the end of in.digest.
  if (imprint->size() != 32 || in.digest.size() != 32 || !std::equal(imprint->begin(), imprint->end(), in.digest.begin())) {
    return std::unexpected(C::TsrImprintMismatch);
  }
  // 3: the nonce.
  if (in.nonce && !tst_nonce(token, *in.nonce)) return std::unexpected(C::TsrNonceMismatch);
  // 4-5: genTime and the clock window.
  auto summary = tst_summary(token);
  if (!summary) return std::unexpected(C::TsrMalformed);
  auto gen_time = asn1::timestamp_gentime_check(summary->gen_time);
  if (!gen_time) return std::unexpected(C::TsrMalformed);
  // Both edges are inclusive: with now = 10000, a genTime from 9400 to 10600 passes.
  if (*gen_time > saturating_add(in.now, kClockWindow)) return std::unexpected(C::TsrGentimeInFuture);
  if (*gen_time < saturating_add(in.now, -kClockWindow)) return std::unexpected(C::TsrGentimeTooOld);
  // 6: the token's signature and the authority's certificate.
  const cms::TimestampSignatureCheck sig = cms::verify_timestamp_signature(token, {});
  if (sig.code == 1) return std::unexpected(C::TsrSignatureInvalid);
  // Must come before the certificate is dereferenced below; it also means a missing certificate is
  // reported ahead of code 2.
  if (!sig.tsa_cert) return std::unexpected(C::TsrTsaCertMissing);
  if (sig.code == 2) return std::unexpected(C::TsrUnverifiable);
  auto cert = x509::parse_certificate(*sig.tsa_cert);
  if (!cert) return std::unexpected(C::TsrTsaCertMissing);
  // 7: time stamping and nothing else.
  if (!x509::timestamping_only(cert->get())) return std::unexpected(C::TsaCertNotTimestamping);
  // 8: genTime within the certificate's validity.
  if (trust::chain::leaf_validity(cert->get(), *gen_time) != trust::chain::LeafValidity::Valid) {
    return std::unexpected(C::TsaCertOutOfValidity);
  }
  // 9: the chain at genTime.
  const std::vector<Bytes> pool = cms::cms_collect_certificates(token);
  // The null pointer selects the built-in set, while a pointer to an empty list still counts as
  // the caller's choice. The named local keeps the reference on the next line valid.
  const std::vector<Bytes> builtin = in.anchors ? std::vector<Bytes>{} : trust::timestamp_anchor_set();
  const std::vector<Bytes>& anchors = in.anchors ? *in.anchors : builtin;
  trust::chain::ChainOutcome chain = trust::chain::evaluate(cert->get(), pool, anchors, *gen_time, true);
  TsaCheckOk ok;
  ok.gen_time = *gen_time;
  if (!chain.trusted || chain.leaf_validity != trust::chain::LeafValidity::Valid) {
    // Anchors supplied by the caller are binding; only the built-in set lets an unanchored chain
    // through, marked by anchored = false.
    if (in.anchors || !tolerated_unanchored(chain.code)) return std::unexpected(C::TsaChainUntrusted);
    ok.anchored = false;
  }
  // Falls back to the authority's certificate alone, so a successful result never has an empty
  // chain.
  ok.chain = chain.path.empty() ? std::vector<Bytes>{*sig.tsa_cert} : chain.path;
  // 10: revocation of every certificate of the path but its last.
  if (in.crls) {
    const std::vector<Bytes> ee_crls = trust::usable_crls(*in.crls, false).collect();
    const std::vector<Bytes> ca_crls = trust::usable_crls(*in.crls, true).collect();
    // With a single certificate the loop below would run zero times and pass without having
    // checked anything.
    if (ok.chain.size() < 2) return std::unexpected(C::TsaRevocationUnchecked);
    bool unestablished = false;
    // The last certificate has no issuer after it in the path. With three, index 0 is checked
    // against ee_crls and index 1 against ca_crls.
    for (std::size_t i = 0; i + 1 < ok.chain.size(); ++i) {
      // The certificate under check comes first, followed by the issuers above it.
      const std::vector<Bytes> path(ok.chain.begin() + static_cast<std::ptrdiff_t>(i), ok.chain.end());
      using O = trust::RevocationOutcome;
      const O outcome = trust::check_revocation(path, i == 0 ? ee_crls : ca_crls, {}, *gen_time, true).outcome;
      if (outcome == O::Good) continue;
      if (outcome == O::NotChecked || outcome == O::Unknown || outcome == O::OnHold) {
        // Remembered rather than returned, so a revoked certificate further up still yields
        // TsaCertRevoked instead of the weaker TsaRevocationUnchecked.
        unestablished = true;
        continue;
      }
      return std::unexpected(C::TsaCertRevoked);
    }
    if (unestablished) return std::unexpected(C::TsaRevocationUnchecked);
  }
  return ok;
}

std::optional<CrlInfo> parse_crl_any(std::span<const std::uint8_t> bytes) {
  auto der_bytes = trust::pem_to_der(bytes);
  if (!der_bytes) return std::nullopt;
  auto crl = trust::parse_crl(*der_bytes);
  if (!crl) return std::nullopt;
  auto next = trust::crl_next_update(crl->get());
  if (!next) return std::nullopt;
  return CrlInfo{std::move(*der_bytes), *next};
}

std::optional<std::pair<Bytes, Bytes>> decode_timestamp_token(std::span<const std::uint8_t> cert_der) {
  return x509::cert_name_ders(cert_der);
}

// The leaf is always the first element, and the only one when its Names do not read or when it
// names itself as issuer.
std::vector<Bytes> timestamp_token_check(std::span<const std::uint8_t> leaf, const std::vector<Bytes>& pool) {
  std::vector<Bytes> out{Bytes(leaf.begin(), leaf.end())};
  auto names = decode_timestamp_token(leaf);
  if (!names) return out;
  struct Candidate {
    Bytes subject, issuer;
    // Points into pool, which outlives the candidates, so certificates are copied only once they
    // join the chain.
    const Bytes* der;
  };
  std::vector<Candidate> candidates;
  for (const Bytes& c : pool) {
    auto n = decode_timestamp_token(c);
    // Skips unreadable entries and any certificate bearing the leaf's own subject, such as a copy
    // of the leaf.
    if (!n || n->first == names->first) continue;
    candidates.push_back({std::move(n->first), std::move(n->second), &c});
  }
  if (names->first == names->second) return out;
  std::vector<Bytes> met{names->first};
  Bytes issuer = names->second;
  for (int step = 0; step < 16; ++step) {
    const Candidate* next = nullptr;
    // When several candidates share a subject, the first in pool order wins.
    for (const Candidate& c : candidates) {
      if (c.subject == issuer) {
        next = &c;
        break;
      }
    }
    if (next == nullptr) break;
    // Breaks issuer loops: if A names B, B names C and C names B, the result is A, B, C.
    if (std::find(met.begin(), met.end(), next->subject) != met.end()) break;
    out.push_back(*next->der);
    met.push_back(next->subject);
    // A certificate naming itself as issuer is kept, then ends the walk.
    if (next->subject == next->issuer) break;
    issuer = next->issuer;
  }
  return out;
}

}  // namespace dravik_qes_core::pades
