/*
 * Verifies the first signature file of the requested kind and rewords the out-of-validity sentence
 * in the notes of its top-level signatures. The stored signature is brought to DER once and then
 * used twice: verify_cades produces the report, and a separate parse supplies the certificates
 * that tell expired from not yet valid. The rewording touches only the note text; verdict and
 * indications stay as verify_cades set them.
 */
#include "verify/validity_at_signing.h"

#include <string>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "cms/signed_data.h"
#include "cms/signer_lookup.h"
#include "verify/cades_verify.h"
#include "verify/udf/unpem.h"
#include "verify/notes.h"
#include "verify/trust_source_note.h"

namespace dravik_qes_core::verify {
namespace {

constexpr std::string_view kExpiredWording = "süresi dolmuş";
constexpr std::string_view kNotYetValidWording = "henüz geçerlilik süresine girmemiş";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Whether `now` lies before the notBefore of the certificate that SignerInfo `index` names.
bool not_yet_valid(const cms::ParsedSignedData* sd, std::size_t index, std::int64_t now) {
  // No parse, no such signer or no matching certificate gives false, and the caller then uses the
  // expired wording.
  if (sd == nullptr || index >= sd->signer_infos.size()) return false;
  const auto cert = cms::find_cert_by_issuer_serial(*sd, sd->signer_infos[index].sid);
  if (!cert) return false;
  // A signed comparison: a negative now is simply early.
  return ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert->first.get()), static_cast<time_t>(now)) > 0;
}

}  // namespace

std::optional<VerifyReport> validity_at_signing_text(const PackageVerifyContext& context, PackageSignatureKind kind) {
  const PackageSignatureFile* file = nullptr;
  for (const PackageSignatureFile& f : context.files) {
    if (f.kind == kind) {
      file = &f;
      break;
    }
  }
  if (file == nullptr) return std::nullopt;
  // Must outlive cms_bytes and cms, which point into it when the file was PEM.
  std::string storage;
  const std::string_view cms_bytes = udf::unpem_view(
      std::string_view(reinterpret_cast<const char*>(file->signature.data()), file->signature.size()), storage);
  const std::span<const std::uint8_t> cms(reinterpret_cast<const std::uint8_t*>(cms_bytes.data()), cms_bytes.size());
  VerifyReport report = verify_cades(cms, file->content, context.anchors, context.now);
  const auto parsed = cms::cms_parse_signed_data(cms);
  const cms::ParsedSignedData* sd = parsed ? &*parsed : nullptr;
  for (std::size_t i = 0; i < report.signatures.size(); ++i) {
    SignatureReport& s = report.signatures[i];
    // Entries with a parent are left alone, because i is used below as a SignerInfo index of the
    // outer signature. The sentence itself is also required, so a note with other wording stays as
    // it is.
    if (s.sub_indication != SubIndication::OutOfBoundsNoPoe || s.parent_index || !s.note ||
        s.note->find(kOutOfValiditySentence) == std::string::npos) {
      continue;
    }
    const std::string_view wording = not_yet_valid(sd, i, context.now) ? kNotYetValidWording : kExpiredWording;
    const std::string replacement = "Zozo zamanı kanıtlanamadı; sertifika bugün itibarıyla " + std::string(wording) +
                                    ", imza anındaki durum doğrulanamadı.";
    s.note = replace_all(std::move(*s.note), kOutOfValiditySentence, replacement);
  }
  if (context.extra_roots) trust_source_note(report, *context.extra_roots);
  return report;
}

}  // namespace dravik_qes_core::verify
