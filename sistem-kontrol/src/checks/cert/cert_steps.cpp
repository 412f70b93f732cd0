/*
 * Decides the two certificate rows from the diagnoses of the card modules. sk_cert_step judges
 * whether a usable signing certificate was found and, if none was, works down from the most
 * telling listing result to the least. cert_validity_step judges the dates of the same signing
 * candidates, so it is skipped exactly when sk_cert_step finds no candidate. Both depend on the
 * order of their checks, since the first one that applies sets the row. Neither keeps state
 * between calls.
 */
#include "checks/cert/cert_steps.h"

#include <algorithm>
#include <set>
#include <string>

namespace dravik_sistem_kontrol::checks::cert {
namespace {

using engine::CheckItemId;
using engine::RemedyCode;
using engine::StepOutcome;

constexpr CheckItemId kReadable = CheckItemId::CertReadable;
constexpr CheckItemId kValidity = CheckItemId::CertValidity;
// Begins with a blank because it is appended to a finished sentence, as is the clock note below.
constexpr std::string_view kOtherValid = " Kartta geçerli başka bir imza sertifikası var.";
constexpr std::string_view kClockNote =
    " Bilgisayarınızın tarih ve saati yanlış görünüyor; önce onu düzeltip yeniden deneyin.";

StepOutcome with_raw(StepOutcome row, std::string raw) {
  row.raw = std::move(raw);
  return row;
}

std::string n(std::size_t v) { return std::to_string(v); }

}  // namespace

// Candidates are judged first by unsupported key type, then by undetermined type, and pass
// otherwise. With no candidate, the remaining checks explain why, each relying on the earlier ones
// having failed.
StepOutcome sk_cert_step(const std::vector<real::ModuleDiagnosis>& diagnoses) {
  const std::vector<CertFacts> candidates = signing_candidates(diagnoses);
  const std::size_t count = candidates.size();
  if (count != 0) {
    std::size_t unsupported = 0;
    // Two RSA-PSS certificates and one on another EC curve give unsupported = 3 but the text "EC,
    // RSA-PSS".
    std::set<std::string> names;  // byte order, each once
    std::size_t unknown = 0;
    for (const CertFacts& f : candidates) {
      if (key_type_unsupported(f.key_type)) {
        ++unsupported;
        names.emplace(key_type_name(f.key_type));
      }
      // A certificate is never counted in both totals, because key_type_unsupported is false for
      // Unknown.
      if (f.key_type_unknown) ++unknown;
    }
    if (unsupported != 0) {
      std::string joined;
      for (const std::string& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
      }
      const std::string raw =
          "uç sertifika: " + n(count) + "; desteklenmeyen anahtar türü: " + n(unsupported) + " (" + joined + ")";
      // Failing is kept for the case where no candidate is left over; with one unsupported out of
      // two the row is only a warning.
      if (unsupported == count) {
        return with_raw(engine::outcome_fail(kReadable, RemedyCode::SertifikaTuruDesteklenmiyor,
                                             "Kartınızdaki sertifikanın anahtar türü (" + joined +
                                                 ") desteklenmiyor; bu sürüm bu sertifika türüyle imza atamıyor."),
                        raw);
      }
      return with_raw(engine::outcome_warn(kReadable, RemedyCode::SertifikaTuruDesteklenmiyor,
                                           n(count) + " sertifikadan " + n(unsupported) +
                                               " tanesinin anahtar türü (" + joined +
                                               ") desteklenmiyor; bu sürüm bu sertifika türüyle imza atamıyor. "
                                               "Diğer sertifikanızla imza atabilirsiniz."),
                      raw);
    }
    // Reached only when no candidate has an unsupported type. One undetermined type is enough to
    // withhold the pass.
    if (unknown != 0) {
      return with_raw(engine::outcome_warn(kReadable, RemedyCode::SertifikaOkunamadi,
                                           "Kartınızdaki sertifikanın anahtar türü belirlenemedi; bu sertifikayla "
                                           "imza atılıp atılamayacağı bu ekranda doğrulanamadı."),
                      "zozo sertifikası: " + n(count) + "; anahtar türü belirlenemeyen: " + n(unknown));
    }
    return with_raw(engine::outcome_pass(kReadable, "Kartınızda imza için kullanılabilecek bir sertifika bulundu. "
                                                    "Sertifikanın türü ve geçerliliği bu ekranda denetlenmedi."),
                    "zozo sertifikası: " + n(count));
  }
  // With no candidates, a certificate counted here is an end-entity one whose key usage was read
  // and lacks nonRepudiation; an unreadable usage would have made it a candidate.
  const std::size_t end_entity = end_entity_cert_facts(diagnoses).size();
  if (end_entity != 0) {
    return with_raw(engine::outcome_warn(kReadable, RemedyCode::SertifikaYok,
                                         "Kartınızda imza için kullanılabilecek bir sertifika bulunamadı. Kartta "
                                         "yalnız kimlik doğrulama ya da şifreleme sertifikası olabilir; "
                                         "sertifikanızı aldığınız elektronik sertifika hizmet sağlayıcınıza (ESHS) "
                                         "başvurun."),
                    "uç sertifika: " + n(end_entity) + "; imza kullanımı olan: 0");
  }
  auto any = [&](auto pred) { return std::any_of(diagnoses.begin(), diagnoses.end(), pred); };
  // No end-entity certificate exists at this point, so a listing that isn't empty holds CA
  // certificates only.
  if (any([](const real::ModuleDiagnosis& d) {
        const auto* c = std::get_if<real::ListingCertificates>(&d.listing);
        return c != nullptr && !c->certs.empty();
      })) {
    return engine::outcome_fail(kReadable, RemedyCode::SertifikaYok,
                                "Kartta yalnız kök ya da ara sertifika var; imza sertifikası bulunamadı.");
  }
  // Such a listing worked but was empty, as the check above has ruled out the others.
  if (any([](const real::ModuleDiagnosis& d) { return std::holds_alternative<real::ListingCertificates>(d.listing); })) {
    return engine::outcome_fail(kReadable, RemedyCode::SertifikaYok,
                                "PIN girmeden okunabilen sertifika bulunamadı; kartınıza uygun sürücü kurulu "
                                "olmayabilir.");
  }
  if (any([](const real::ModuleDiagnosis& d) { return std::holds_alternative<real::ListingFailed>(d.listing); })) {
    return engine::outcome_fail(kReadable, RemedyCode::SertifikaOkunamadi, "Karttaki sertifikalar okunamadı.");
  }
  // A timeout before the module loaded says the driver is stuck. A timeout after loading is
  // handled below together with the missing card, because there the driver itself did start.
  if (any([](const real::ModuleDiagnosis& d) {
        const auto* t = std::get_if<real::ListingTimedOut>(&d.listing);
        return t != nullptr && !t->loaded;
      })) {
    return engine::outcome_fail(kReadable, RemedyCode::SurucuYanitVermiyor,
                                "Kart yazılımı yanıt vermedi; sertifikalar okunamadı.");
  }
  if (any([](const real::ModuleDiagnosis& d) {
        const auto* t = std::get_if<real::ListingTimedOut>(&d.listing);
        return std::holds_alternative<real::ListingNoCard>(d.listing) || (t != nullptr && t->loaded);
      })) {
    return engine::outcome_fail(kReadable, RemedyCode::KartTakiliDegil,
                                "Kart yazılımı çalışıyor ama takılı kart ya da USB token görünmüyor.");
  }
  // What remains is no diagnosis at all, or modules that all failed to load.
  return engine::outcome_fail(kReadable, RemedyCode::SertifikaOkunamadi, "Sertifika okunamadı.");
}

// The order of decisions is expired, then not yet valid, then ending soon, then pass. A problem
// with one certificate is only a warning if another is valid now, and a failure otherwise.
StepOutcome cert_validity_step(const std::vector<real::ModuleDiagnosis>& diagnoses, Instant now,
                               std::optional<RemedyCode> api_remedy) {
  const std::vector<CertFacts> candidates = signing_candidates(diagnoses);
  if (candidates.empty()) {
    return engine::outcome_skipped(kValidity,
                                   "Zozo için kullanılabilecek sertifika bulunamadığı için denetlenmedi.");
  }
  // These pointers refer into candidates, which must stay alive and unchanged until the function
  // returns.
  std::vector<const CertFacts*> kept;
  for (const CertFacts& f : candidates) {
    if (f.valid_to) kept.push_back(&f);
  }
  if (kept.empty()) {
    return engine::outcome_warn(kValidity, RemedyCode::SertifikaOkunamadi, "Sertifikanın geçerlilik tarihi okunamadı.");
  }
  // The earliest end comes first, so each loop below reports the matching certificate that ends
  // soonest. Certificates ending at the same instant keep diagnosis and listing order.
  std::stable_sort(kept.begin(), kept.end(), [](const CertFacts* a, const CertFacts* b) { return *a->valid_to < *b->valid_to; });

  // The period includes its start and excludes its end: now equal to valid_to counts as expired. A
  // missing start date is taken as already begun. The certificate named in a problem text never
  // satisfies this itself, so the sentence about another one holds.
  const bool another_valid = std::any_of(kept.begin(), kept.end(), [&](const CertFacts* f) {
    return now < *f->valid_to && (!f->valid_from || !(now < *f->valid_from));
  });

  StepOutcome row;
  bool decided = false;
  for (const CertFacts* f : kept) {
    if (now < *f->valid_to) continue;
    const std::string text = cert_provider_name(*f) + " sertifikasının süresi " + format_cert_date(*f->valid_to) +
                             " tarihinde dolmuş.";
    row = another_valid ? engine::outcome_warn(kValidity, RemedyCode::SertifikaSuresiDolmus, text + std::string(kOtherValid))
                        : engine::outcome_fail(kValidity, RemedyCode::SertifikaSuresiDolmus, text);
    decided = true;
    break;
  }
  if (!decided) {
    // Every kept certificate is still before its end here, so only the start date can be at fault.
    for (const CertFacts* f : kept) {
      if (!f->valid_from || !(now < *f->valid_from)) continue;
      const std::string text = cert_provider_name(*f) + " sertifikası " + format_cert_date(*f->valid_from) +
                               " tarihinden önce geçerli değil. Bilgisayarınızın tarihi yanlış olabilir.";
      row = another_valid ? engine::outcome_warn(kValidity, RemedyCode::SistemSaati, text + std::string(kOtherValid))
                          : engine::outcome_fail(kValidity, RemedyCode::SistemSaati, text);
      decided = true;
      break;
    }
  }
  if (!decided) {
    const CertFacts* first = kept.front();
    // All kept certificates are inside their period by now, so the difference is positive and the
    // floor gives 0 or more.
    const auto left = std::chrono::floor<std::chrono::seconds>(*first->valid_to - now).count();
    // The limit equals 31 times 86400 seconds, and exactly that much still passes. One second less
    // warns with 2678399 / 86400 = 30 days, and under one day left the text says 0.
    if (left >= 2678400) {
      row = engine::outcome_pass(kValidity, "Sertifikanızın süresi dolmamış. En yakın bitiş: " +
                                                cert_provider_name(*first) + ", " + format_cert_date(*first->valid_to) +
                                                ".");
    } else {
      row = engine::outcome_warn(kValidity, RemedyCode::SertifikaSuresiYaklasiyor,
                                 cert_provider_name(*first) + " sertifikasının süresi " +
                                     format_cert_date(*first->valid_to) + " tarihinde doluyor (" +
                                     std::to_string(left / 86400) + " gün kaldı).");
    }
  }
  // A wrong clock can make a good certificate look expired, so the note is added only when the API
  // row also blamed the clock. The not-yet-valid text already mentions the date, and an absent
  // api_remedy compares unequal.
  if (api_remedy == RemedyCode::SistemSaati && row.remedy == RemedyCode::SertifikaSuresiDolmus) {
    row.detail += kClockNote;
  }
  return row;
}

}  // namespace dravik_sistem_kontrol::checks::cert
