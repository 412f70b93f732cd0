/*
 * Judges timestamp tokens and folds the result into a signature's verdict. A token's imprint is
 * compared with a digest of the covered bytes, its own signature is checked, and its authority's
 * certificate is chained to the anchors at the token's time; together these give a status. From
 * the evaluated timestamps select_reported_timestamp picks one, and timestamp_outcome_text turns
 * its status and the signer's revocation into verdict, note and assurance. The imprint flags must
 * be computed first, because evaluate_timestamp_token takes them as input.
 */
#include "verify/timestamp_eval.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "cms/signed_data.h"
#include "trust/chain.h"
#include "x509/cert_readers.h"
#include "x509/signature_value.h"
#include "x509/timestamping_usage.h"
#include "verify/timestamp_token.h"
#include "verify/tst_info.h"

namespace dravik_qes_core::verify {
namespace {

constexpr std::string_view kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";

constexpr std::string_view kSuspendedAfterSigning = "Sertifika imzadan sonra askıya alınmış.";
constexpr std::string_view kUntrustedAuthority =
    "Zaman damgası geçerli ancak zaman damgası hizmet sağlayıcısı güvenilen listede değil";
constexpr std::string_view kNotBinding = "Belgedeki zaman damgası bu imzaya ait değil (yok sayıldı)";
constexpr std::string_view kBroken =
    "Zaman damgası geçersiz olduğu için dikkate alınmadı; imzalama zamanı doğrulanamıyor";
constexpr std::string_view kUnverifiable = "Zaman damgası bütünlüğü doğrulanamadı";
constexpr std::string_view kAuthorityRevoked =
    "Zaman damgası hizmet sağlayıcısının sertifikası (veya zincirindeki bir üst sertifika) iptal edilmiş; zaman "
    "damgası imzalama zamanı kanıtı olarak dikkate alınmadı.";
// This sentence and the next open in lower case and carry the contrasting "ise": they continue a
// sentence already in the note, which is why they are joined with note_continue.
constexpr std::string_view kIntermediatesUnchecked =
    "sertifika zincirindeki ara sertifikaların (sertifika hizmet sağlayıcısının alt sertifikaları) iptal durumu "
    "ise denetlenmedi.";
constexpr std::string_view kIntermediatesNoAnswer =
    "sertifika zincirindeki ara sertifikaların (sertifika hizmet sağlayıcısının alt sertifikaları) iptal durumu "
    "ise iptal bilgisini yayımlayan sunucudan yanıt alınamadığı için denetlenemedi.";
constexpr std::string_view kOnlineAnswerNotKept =
    "Bu sonuç sorgu anındaki durumu gösterir; sunucu yanıtı raporda saklanmaz.";

// Lets the unique_ptr in digest_parts release the context on its early returns.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const EVP_MD* md_of(x509::DigestAlgId id) {
  switch (id) {
    case x509::DigestAlgId::Sha256: return EVP_sha256();
    case x509::DigestAlgId::Sha384: return EVP_sha384();
    case x509::DigestAlgId::Sha512: return EVP_sha512();
    case x509::DigestAlgId::None: break;
  }
  return nullptr;
}

// Hashes the parts in order as one stream, so cutting the same bytes at other places gives the
// same digest. None means an unsupported algorithm or a failing OpenSSL call; an empty list still
// gives the digest of empty input.
std::optional<x509::Der> digest_parts(x509::DigestAlgId id, CoveredParts parts) {
  const EVP_MD* md = md_of(id);
  if (md == nullptr) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
  for (auto part : parts) {
    // An empty span may hold a null pointer; skipping it leaves the digest unchanged.
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return std::nullopt;
  }
  x509::Der out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return std::nullopt;
  out.resize(len);
  return out;
}

// Preference among timestamps when no broken one and no trusted one with a proven time was found;
// the higher number wins.
int rank(TimestampStatus status) {
  switch (status) {
    case TimestampStatus::Trusted: return 5;
    case TimestampStatus::AuthorityRevoked: return 4;
    case TimestampStatus::IntegrityValidUntrustedAuthority: return 3;
    case TimestampStatus::NotBinding: return 2;
    case TimestampStatus::Unverifiable: return 1;
    case TimestampStatus::Broken: return 0;
  }
  return 0;
}

Indication indication_of(VerdictTr verdict) {
  switch (verdict) {
    case VerdictTr::Gecerli: return Indication::TotalPassed;
    case VerdictTr::Dogrulanamadi: return Indication::Indeterminate;
    case VerdictTr::Gecersiz: return Indication::TotalFailed;
  }
  return Indication::Indeterminate;
}

}  // namespace

std::optional<x509::Der> digest_covered(x509::DigestAlgId id, CoveredParts parts) { return digest_parts(id, parts); }

x509::DigestAlgId timestamp_hash_alg(std::span<const std::uint8_t> token) {
  auto oid = tst_imprint_algorithm(token);
  if (!oid) return x509::DigestAlgId::None;
  return x509::digest_alg_of_oid(*oid);
}

// Under a supported algorithm, a digest that differs or cannot be computed gives {true, false}.
// With a valid token signature that becomes NotBinding, not Unverifiable.
ImprintFlags timestamp_imprint_alg(std::span<const std::uint8_t> token, CoveredParts parts) {
  const x509::DigestAlgId alg = timestamp_hash_alg(token);
  if (alg == x509::DigestAlgId::None) return {};
  auto digest = digest_parts(alg, parts);
  auto hashed = tst_hashed_message(token);
  return {true, digest && hashed && *digest == *hashed};
}

// For callers that have hashed already: having a digest counts as the algorithm being supported.
// The comparison looks at the digest bytes alone, so the digest must be made with the algorithm
// that timestamp_hash_alg returns for this token.
ImprintFlags timestamp_imprint_of_digest(std::span<const std::uint8_t> token, const std::optional<x509::Der>& digest) {
  ImprintFlags flags;
  if (digest) {
    flags.algorithm_supported = true;
    auto hashed = tst_hashed_message(token);
    flags.binds = hashed && *hashed == *digest;
  }
  return flags;
}

ImprintFlags timestamp_imprint_alg(std::span<const std::uint8_t> token, std::span<const std::uint8_t> covered) {
  const std::span<const std::uint8_t> one[] = {covered};
  return timestamp_imprint_alg(token, CoveredParts(one));
}

// Gives an anchor only if the certificate parses, is limited to timestamping, chains to one of the
// anchors at `time` and was within its validity then. The certificate's own validity is asked
// separately, as a chain outcome without a code does not settle it.
std::optional<trust::TrustAnchorRef> tsa_chain_anchor(std::span<const std::uint8_t> tsa_cert,
                                                      std::span<const std::uint8_t> token,
                                                      const std::vector<x509::Der>& anchors,
                                                      const std::vector<x509::Der>& extra_certs, std::int64_t time) {
  auto cert = x509::parse_certificate(tsa_cert);
  if (!cert || !x509::timestamping_only(cert->get())) return std::nullopt;
  // The token's certificates and the caller's extra ones are candidates for building the path; the
  // anchors are passed apart from them.
  std::vector<x509::Der> pool = cms_collect_certificates(token);
  pool.insert(pool.end(), extra_certs.begin(), extra_certs.end());
  const trust::chain::ChainOutcome chain = trust::chain::evaluate(cert->get(), pool, anchors, time, true);
  if (chain.code || !chain.anchor_der) return std::nullopt;
  if (trust::chain::leaf_validity(cert->get(), time) != trust::chain::LeafValidity::Valid) return std::nullopt;
  return trust::anchor_ref_of_der(*chain.anchor_der);
}

TimestampEvaluation evaluate_timestamp_token(std::span<const std::uint8_t> token, ImprintFlags flags,
                                             const std::vector<x509::Der>& anchors,
                                             const std::vector<x509::Der>& extra_certs, std::int64_t now) {
  TimestampEvaluation out;
  TimestampInfo& info = out.info;
  if (auto summary = tst_summary(token)) {
    info.policy_oid = summary->policy_oid;
    info.gen_time = summary->gen_time;
    info.poe_unix = timestamp_gentime_check(summary->gen_time);
  }
  info.imprint_algorithm_supported = flags.algorithm_supported;
  info.imprint_binds_signature = flags.binds;
  // The authority is judged at the token's own time, so a certificate that has expired since can
  // still count. Without a usable time in the token, `now` takes its place.
  const std::int64_t time = info.poe_unix.value_or(now);
  const TimestampSignatureCheck check = verify_timestamp_signature(token, extra_certs);
  // The order matters: an unsupported algorithm is tested first, since `binds` says nothing when
  // no digest could be made. With {true, false} the result is NotBinding even for a trusted
  // authority.
  auto by_imprint = [&](bool trusted) {
    if (!flags.algorithm_supported) return TimestampStatus::Unverifiable;
    if (!flags.binds) return TimestampStatus::NotBinding;
    return trusted ? TimestampStatus::Trusted : TimestampStatus::IntegrityValidUntrustedAuthority;
  };
  if (check.code != 0 || !check.tsa_cert) {
    // Code 2 gives Unverifiable and code 1 Broken. Other codes, and code 0 without an authority
    // certificate, are judged by the imprint with no trust, so they reach
    // IntegrityValidUntrustedAuthority at best.
    if (check.code == 2) {
      info.status = TimestampStatus::Unverifiable;
    } else if (check.code == 1) {
      info.status = TimestampStatus::Broken;
    } else {
      info.status = by_imprint(false);
    }
    info.token_status = info.status;
    return out;
  }
  auto anchor = tsa_chain_anchor(*check.tsa_cert, token, anchors, extra_certs, time);
  // The names are read whether or not an anchor was found, so an untrusted authority can still be
  // named.
  if (auto cert = x509::parse_certificate(*check.tsa_cert)) {
    out.tsa_cn = x509::name_common_name(X509_get_subject_name(cert->get()));
    out.tsa_issuer_cn = x509::name_common_name(X509_get_issuer_name(cert->get()));
  }
  info.status = by_imprint(anchor.has_value());
  info.token_status = info.status;
  // A token that chains to an anchor but covers other bytes is NotBinding and names no anchor.
  if (info.status == TimestampStatus::Trusted) info.anchor = std::move(anchor);
  return out;
}

TimestampEvaluation timestamp_binds_value(std::span<const std::uint8_t> token,
                                          const std::optional<x509::Der>& digest,
                                          const std::vector<x509::Der>& anchors,
                                          const std::vector<x509::Der>& extra_certs, std::int64_t now) {
  return evaluate_timestamp_token(token, timestamp_imprint_of_digest(token, digest), anchors, extra_certs, now);
}

// Answers whether the token is signed by an authority that chains to the anchors at its time. The
// imprint plays no part, so true does not say which data the token covers.
bool evaluate_signature_timestamp(std::span<const std::uint8_t> token, const std::vector<x509::Der>& anchors,
                                  const std::vector<x509::Der>& extra_certs, std::int64_t now) {
  const TimestampSignatureCheck check = verify_timestamp_signature(token, extra_certs);
  if (check.code != 0 || !check.tsa_cert) return false;
  const std::int64_t time = timestamp_gentime_of(token).value_or(now);
  return tsa_chain_anchor(*check.tsa_cert, token, anchors, extra_certs, time).has_value();
}

// Empty for unreadable CMS, an index past the last signer, or a signer without unsigned
// attributes. Tokens keep their stored order, across repeated attributes and several values in one
// attribute.
std::vector<x509::Der> signer_timestamp_tokens(std::span<const std::uint8_t> cms_bytes, std::size_t index) {
  std::vector<x509::Der> out;
  auto sd = cms::cms_signed_data_kept(cms_bytes);
  if (!sd || index >= sd->signer_infos.size()) return out;
  const cms::SignerInfo& si = sd->signer_infos[index];
  if (!si.unsigned_attrs) return out;
  for (const cms::Attribute& attr : *si.unsigned_attrs) {
    if (attr.type != kSignatureTimeStampOid) continue;
    for (const auto& value : attr.values) {
      // Values are kept as whole DER elements; one that is not exactly one element is passed over.
      auto el = asn1::der::read_element(value.data(), value.size());
      if (el && el->total() == value.size()) out.push_back(value);
    }
  }
  return out;
}

// The passes run in order of precedence, and the first hit ends the search. A broken timestamp is
// reported even beside trusted ones: for [Trusted, Broken] the result is index 1. Next comes a
// trusted one with a proven time and confirmed authority revocation, then one without that
// confirmation.
std::optional<std::size_t> select_reported_timestamp(const std::vector<TimestampInfo>& ts) {
  if (ts.empty()) return std::nullopt;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].status == TimestampStatus::Broken) return i;
  }
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].status == TimestampStatus::Trusted && ts[i].poe_unix && ts[i].tsa_revocation_confirmed) return i;
  }
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].status == TimestampStatus::Trusted && ts[i].poe_unix) return i;
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < ts.size(); ++i) {
    // With >= the later of two equals wins: NotBinding, Unverifiable, NotBinding rank 2, 1, 2 and
    // give index 2. A Trusted entry that gets this far has no poe_unix.
    if (rank(ts[i].status) >= rank(ts[best].status)) best = i;
  }
  return best;
}

TimestampOutcome timestamp_outcome_text(const TimestampOutcomeInput& in, const std::optional<TimestampInfo>& reported,
                                        bool has_poe) {
  // The indication here is a placeholder. It is derived from the verdict at the end, because a
  // broken timestamp may still lower that verdict.
  TimestampOutcome out{in.verdict, Indication::Indeterminate, in.sub_indication, Assurance::NotPassing, in.note};
  if (out.verdict == VerdictTr::Gecerli && in.suspended_after_signing) {
    out.note = note_append(std::move(out.note), kSuspendedAfterSigning);
  }
  bool broken = false;
  if (reported) {
    switch (reported->status) {
      case TimestampStatus::IntegrityValidUntrustedAuthority:
        out.note = note_append(std::move(out.note), kUntrustedAuthority);
        break;
      case TimestampStatus::NotBinding: out.note = note_append(std::move(out.note), kNotBinding); break;
      case TimestampStatus::Broken:
        out.note = note_append(std::move(out.note), kBroken);
        // A passing verdict drops to undecided with NoPoe. One that has already failed keeps its
        // verdict and sub-indication, and just its note grows.
        if (out.verdict != VerdictTr::Gecersiz) {
          out.verdict = VerdictTr::Dogrulanamadi;
          out.sub_indication = SubIndication::NoPoe;
        }
        broken = true;
        break;
      case TimestampStatus::Unverifiable: out.note = note_append(std::move(out.note), kUnverifiable); break;
      case TimestampStatus::AuthorityRevoked:
        out.note = note_append_once(std::move(out.note), kAuthorityRevoked);
        break;
      case TimestampStatus::Trusted: break;
    }
  }
  if (!broken && out.verdict == VerdictTr::Gecerli) {
    switch (in.signer_revocation) {
      case RevocationStatus::Good: out.assurance = Assurance::Full; break;
      case RevocationStatus::RevokedAfterPoe:
        // Without a proof of existence nothing shows that the signature came before the
        // revocation, so full assurance is withheld.
        out.assurance = has_poe ? Assurance::Full : Assurance::RevocationUnchecked;
        break;
      default: out.assurance = Assurance::RevocationUnchecked; break;
    }
    if (in.revocation_limited && out.assurance == Assurance::Full) out.assurance = Assurance::RevocationUnchecked;
    // Runs after the limitation above, so a signer already lowered by it gets no sentence about
    // the intermediates: here the note explains the loss of full assurance, and it is added just
    // when this step causes that loss.
    if (out.assurance == Assurance::Full && in.intermediates_unchecked) {
      const std::string_view sentence = in.intermediates_no_answer ? kIntermediatesNoAnswer : kIntermediatesUnchecked;
      out.note = note_continue(std::move(out.note), sentence);
      out.assurance = Assurance::RevocationUnchecked;
    }
  }
  // Applies to failed and undecided verdicts too, since it depends on the query having been made
  // and not on its result.
  if (in.online_query_made) out.note = note_append_once(std::move(out.note), kOnlineAnswerNotKept);
  out.indication = indication_of(out.verdict);
  return out;
}

}  // namespace dravik_qes_core::verify
