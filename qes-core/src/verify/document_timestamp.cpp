/*
 * Turns the evaluation of one document timestamp token into a signature report. The token's
 * imprint is first compared with the covered bytes, through a ready digest if one fits; the token
 * evaluation then gives a status, and the switch maps it to verdict, assurance, sub-indication,
 * trust and note. The time taken from the token is returned beside the report.
 */
#include "verify/document_timestamp.h"

#include <string>

#include "verify/signer_identity.h"

namespace dravik_qes_core::verify {
namespace {

constexpr std::string_view kTrustedText =
    "Belge zaman damgası geçerli (zaman damgası hizmet sağlayıcısı güvenilen listede). Zaman damgası hizmet "
    "sağlayıcısının sertifika iptali denetlenmedi.";
constexpr std::string_view kUntrustedText =
    "Belge zaman damgasının bütünlüğü geçerli; zaman damgası hizmet sağlayıcısı güvenilen listede değil";
constexpr std::string_view kNotBindingText = "Belge, zaman damgasından sonra değiştirilmiş";
constexpr std::string_view kBrokenText = "Belge zaman damgası kriptografik olarak doğrulanamadı";
constexpr std::string_view kUnverifiableText =
    "Belge zaman damgası çevrimdışı araçta doğrulanamadı (gelişmiş doğrulama gerekir)";

}  // namespace

// Trust plays no part here: an untrusted or revoked authority still counts, while NotBinding,
// Broken and Unverifiable do not.
bool timestamp_verifies_and_binds(TimestampStatus status) {
  return status == TimestampStatus::Trusted || status == TimestampStatus::IntegrityValidUntrustedAuthority ||
         status == TimestampStatus::AuthorityRevoked;
}

DocumentTimestampResult evaluate_document_timestamp(const DocumentTimestampInput& input,
                                                    const std::vector<x509::Der>& anchors,
                                                    const std::vector<x509::Der>& extra_certs, std::int64_t now) {
  const auto& known = input.covered_digest;
  // Stays None when the caller gave no digest, which sends the next step to the covered bytes.
  const x509::DigestAlgId imprint = known ? timestamp_hash_alg(input.token) : x509::DigestAlgId::None;
  // A ready digest is usable only if made with the token's own algorithm. Given a SHA-256 digest
  // and a token with a SHA-512 imprint, the covered bytes are hashed instead.
  const ImprintFlags flags = known && imprint != x509::DigestAlgId::None && known->first == imprint
                                 ? timestamp_imprint_of_digest(input.token, known->second)
                                 : timestamp_imprint_alg(input.token, input.covered);
  TimestampEvaluation ev = evaluate_timestamp_token(input.token, flags, anchors, extra_certs, now);
  DocumentTimestampResult out;
  SignatureReport& r = out.report;
  r.kind = SignatureKind::DocTimeStamp;
  r.level = SignatureLevel::BB;
  r.signature_class = SignatureClass::Ses;
  r.signer_cn = report_display_name(ev.tsa_cn);
  r.issuer_cn = report_display_name(ev.tsa_issuer_cn);
  // A Broken token counts as evaluated, with a bad result; only Unverifiable means that no
  // judgement on integrity was reached.
  r.integrity_evaluated = ev.info.status != TimestampStatus::Unverifiable;
  r.modified_after_signing = ev.info.status == TimestampStatus::NotBinding;
  r.verifies_and_binds = timestamp_verifies_and_binds(ev.info.status);
  // Sets the verdict fields together, so that no branch of the switch can leave one of them
  // behind.
  auto set = [&r](VerdictTr verdict, Assurance assurance, SubIndication sub, bool trusted, std::string_view note) {
    r.verdict = verdict;
    // The cast relies on VerdictTr and Indication having the same numeric value for matching
    // entries; reordering either enum would change the reported indication without a compile
    // error.
    r.indication = static_cast<Indication>(static_cast<std::uint8_t>(verdict));
    r.assurance = assurance;
    r.sub_indication = sub;
    r.trusted = trusted;
    r.note = std::string(note);
  };
  // There is no default branch: a status added later would leave the verdict fields as
  // SignatureReport initialises them until it gets a case here.
  switch (ev.info.status) {
    case TimestampStatus::IntegrityValidUntrustedAuthority:
      set(VerdictTr::Dogrulanamadi, Assurance::NotPassing, SubIndication::NoCertificateChainFound, false, kUntrustedText);
      break;
    case TimestampStatus::NotBinding:
      set(VerdictTr::Gecersiz, Assurance::NotPassing, SubIndication::HashFailure, false, kNotBindingText);
      break;
    case TimestampStatus::Broken:
      set(VerdictTr::Gecersiz, Assurance::NotPassing, SubIndication::SigCryptoFailure, false, kBrokenText);
      break;
    case TimestampStatus::Unverifiable:
      set(VerdictTr::Dogrulanamadi, Assurance::NotPassing, SubIndication::CryptoConstraintsFailureNoPoe, false,
          kUnverifiableText);
      break;
    case TimestampStatus::Trusted:
    case TimestampStatus::AuthorityRevoked:
      set(VerdictTr::Gecerli, Assurance::RevocationUnchecked, SubIndication::None, true, kTrustedText);
      // Moves the anchor out of ev, so ev.info.anchor must not be read after this; status and time
      // are untouched.
      r.anchor = std::move(ev.info.anchor);
      break;
  }
  // Copied whatever the verdict is, so a caller should check verifies_and_binds before relying on
  // the time.
  out.poe_unix = ev.info.poe_unix;
  return out;
}

}  // namespace dravik_qes_core::verify
