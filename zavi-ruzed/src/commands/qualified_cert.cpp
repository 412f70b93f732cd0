/*
 * Builds the picker's view of a token certificate and decides whether the legal note may be shown
 * with it. The basic view is filled first with names, provider, classification and limit note; the
 * legal-note check follows only for a certificate that was not excluded. Its result then sets both
 * legal-note fields together.
 */
#include "commands/qualified_cert.h"

#include <openssl/x509.h>

#include "appearance/stamp_text.h"
#include "trust/anchors.h"
#include "trust/legal_note.h"
#include "trust/qc_classify.h"
#include "trust/qc_limit.h"

namespace dravik_zozo_derez::commands {
namespace pk = dravik_qes_core::pkcs11;
namespace trust = dravik_qes_core::trust;
namespace x509 = dravik_qes_core::x509;
namespace {

std::optional<std::string> limit_note(std::span<const std::uint8_t> der) {
  const trust::QcLimitReading reading = trust::qc_statements_parse(der);
  // No limit field means no note, but a field that cannot be read still gives one, so the user
  // learns that a limit exists.
  if (reading.kind == trust::QcLimitReading::Kind::None) return std::nullopt;
  if (reading.kind == trust::QcLimitReading::Kind::Unreadable) {
    return "Bu sertifikada maddi sınır (mali limit) alanı bulunuyor, ancak değeri okunamadı. Sınırın değerini "
           "sertifikanızı veren ESHS'den öğrenebilirsiniz.";
  }
  // The limit is dereferenced only after the other two kinds have returned.
  return "Bu sertifikada maddi sınır (mali limit) alanı bulunuyor: " + trust::format_limit_amount(*reading.limit) +
         ". Bu sınır, sertifikanın kullanılabileceği işlemlere ilişkin bir sınırlamadır. İmzalayacağınız işlemin "
         "bu sınır içinde kalıp kalmadığını kontrol etmeniz önerilir.";
}

}  // namespace

pk::CertView qc_statement_check(const pk::CertInfo& info) {
  pk::CertView view = pk::cert_view_from_info(info);
  const auto names = dravik_qes_core::appearance::signer_issuer_cn(info.subject, info.issuer);
  view.subject_cn = names.subject_name;
  view.issuer_cn = names.issuer_name;
  // When the certificate does not parse, the provider stays as the base view left it and the
  // remaining steps still run.
  if (auto cert = x509::parse_certificate(info.der)) {
    view.issuer_provider = trust::provider_label_for_issuer(x509::name_der(X509_get_issuer_name(cert->get())));
  }
  // A returned kind is a reason for exclusion, so no result here means that the certificate counts
  // as qualified.
  if (auto kind = trust::qc_classify(info.der, false)) view.exclusion = std::string(trust::exclusion_kind_name(*kind));
  view.is_nes = !view.exclusion.has_value();
  view.qc_limit_note = limit_note(info.der);
  // Both stay false until the check against the trust context has run, which this function cannot
  // do without pool and anchors.
  view.stamp_legal_note = false;
  view.show_5070_notice = false;
  return view;
}

bool qc_statements_ext(std::span<const std::uint8_t> der, const std::vector<trust::Der>& pool,
                       const trust_store::LegalNoteTrust& trust) {
  return trust::legal_note_allowed(der, pool, trust.anchors, trust.extra_roots, trust.now);
}

std::optional<pk::CertView> cert_qualified_view(const std::vector<trust::Der>& pool, const trust_store::LegalNoteTrust& trust,
                                                const pk::CertInfo& info) {
  pk::CertView view = qc_statement_check(info);
  // Leaves before the trust check, so an excluded certificate gets no entry at all, not one
  // without the note.
  if (!view.is_nes) return std::nullopt;
  const bool note = qc_statements_ext(info.der, pool, trust);
  view.stamp_legal_note = note;
  view.show_5070_notice = note;
  return view;
}

}  // namespace dravik_zozo_derez::commands
