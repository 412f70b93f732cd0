/*
 * Turns an e-Yazışma package into one verdict, an assurance level, flags and a Turkish note.
 * eyp_verdict reads the package under a fresh budget and hands the result to summarize, which
 * verifies the zozo, muhur and paraf signatures, weighs the PaketOzeti and NihaiOzet digests, and
 * then collects remarks. A remark never makes an Invalid package better, but a single one is
 * enough to pull a Valid package down to Indeterminate. The assurance and the note come last
 * because they depend on the final verdict. eyp_outcome later flattens the finished summary into a
 * single report.
 */
#include "verify/eyp/verdict.h"

#include <span>
#include <string>
#include <utility>

#include "trust/anchors.h"
#include "verify/eyp/reader.h"
#include "verify/udf/signature.h"
#include "verify/validity_at_signing.h"

namespace dravik_qes_core::verify::eyp {
namespace {

// Indexed by the ESS status itself, so the order of the sentences must follow the statuses 0, 1
// and 2 that ess_text handles.
constexpr std::string_view kEssTexts[3] = {
    "İmzacı sertifikası imzaya bağlanmamış (ESS signing-certificate yok).",
    "İmzacı sertifikası imzaya yalnız SHA-1 ile bağlanmış.",
    "İmzacı sertifikasını imzaya bağlayan öznitelik (ESS signing-certificate) bu araçla doğrulanamadı.",
};
constexpr std::string_view kEmbeddedText = "Zozo dosyası, imzaladığı özetten farklı bir gömülü içerik taşıyor.";

// The span borrows the package's buffer, so it holds only while the EypBytes it came from is alive
// and unchanged. Absent bytes give an empty span, the same as a present but empty buffer.
std::span<const std::uint8_t> bytes_of(const EypBytes& b) {
  if (!b) return {};
  return {reinterpret_cast<const std::uint8_t*>(b->data()), b->size()};
}
std::string_view view_of(const EypBytes& b) { return b ? std::string_view(*b) : std::string_view(); }

// When several files share a kind, the first in package order wins. The pointer refers into the
// vector, so it must not outlive it or survive a change to it.
const EypSignatureFile* first_of(const std::vector<EypSignatureFile>& files, std::uint8_t tur) {
  for (const auto& f : files) {
    if (f.tur == tur) return &f;
  }
  return nullptr;
}

const EypDigestManifest* manifest_of(const std::vector<EypDigestManifest>& manifests, std::uint8_t katman) {
  for (const auto& m : manifests) {
    if (m.katman == katman) return &m;
  }
  return nullptr;
}

// A missing manifest answers false, so absence by itself never counts as a digest failure.
// summarize treats absence separately, by refusing Valid.
bool has_status(const EypDigestManifest* m, EypDigestStatus status) {
  if (m == nullptr) return false;
  for (const auto& r : m->referanslar) {
    if (r.durum == status) return true;
  }
  return false;
}

// No report gives nullopt, and comparing nullopt with any VerdictTr is false. A missing signature
// can therefore satisfy neither the Gecersiz test nor the Gecerli test in summarize, which leaves
// such a package Indeterminate unless something else fails.
std::optional<VerdictTr> worst(const std::optional<VerifyReport>& report) {
  return report ? worst_top_level_verdict(report->signatures) : std::nullopt;
}

// Signatures with a parent_index hang below another one and are not counted: a report with one
// signature and one nested under it counts as 1 in the note.
std::size_t top_level_count(const std::optional<VerifyReport>& report) {
  if (!report) return 0;
  std::size_t n = 0;
  for (const auto& s : report->signatures) n += s.parent_index ? 0 : 1;
  return n;
}

// Remarks for a file's signer binding: 0 first, then 2, then 1; 255 says nothing.
std::optional<std::string_view> ess_text(std::uint8_t status) {
  switch (status) {
    case 0: return kEssTexts[0];
    case 1: return kEssTexts[1];
    case 2: return kEssTexts[2];
    default: return std::nullopt;
  }
}

// Ranks statuses by gravity, since their numeric order does not: 0 is the gravest, then 2, then 1.
// With files of status 1 and 2 the package reports 2; once a file of status 0 appears, it reports
// 0.
int ess_severity(std::uint8_t status) {
  switch (status) {
    case 0: return 3;
    case 2: return 2;
    case 1: return 1;
    default: return 0;
  }
}

// Keeps first-seen order and drops exact repeats, so three attachments outside the signature's
// scope yield one sentence in the note, not three.
void add_once(std::vector<std::string>& remarks, std::string_view text) {
  for (const auto& r : remarks) {
    if (r == text) return;
  }
  remarks.emplace_back(text);
}

// This mapping decides more than wording. In summarize every sentence returned here becomes a
// remark, and any remark lowers Valid to Indeterminate. A kind mapped to nullopt adds no remark,
// so giving it a text, or taking one away, changes verdicts too.
std::optional<std::string_view> scope_remark(EypWarningKind kind) {
  switch (kind) {
    case EypWarningKind::UstyaziKapsamDisi: return "Gösterilen üst yazı imza kapsamında değil.";
    case EypWarningKind::UstveriKapsamDisi: return "Üstveri imza kapsamında değil.";
    case EypWarningKind::NihaiustveriKapsamDisi: return "İmzacı bilgisi (nihai üstveri) mühür kapsamında değil.";
    case EypWarningKind::EkKapsamDisi: return "Bir ek imza kapsamında değil.";
    case EypWarningKind::PaketozetiKapsamDisi: return "Kurum mührü, gösterilen paket özetini kapsamıyor.";
    case EypWarningKind::ZozoKapsamDisi: return "Kurum mührü, gösterilen belge imzasını kapsamıyor.";
    case EypWarningKind::EkAdiUyusmuyor: return "Bir ekin dosya adı imzalı üstverideki adla uyuşmuyor.";
    case EypWarningKind::CokluUstyazi: return std::nullopt;  // the letters that cannot all be it say so themselves
    case EypWarningKind::RolCakismasi:
      return "Paketin bir bileşeni birden çok ilişkiyle gösteriliyor; hangi rolde imzalandığı belirsiz.";
    case EypWarningKind::CokluRol: return "Pakette tek olması gereken bir bileşen için birden çok ilişki var.";
    case EypWarningKind::RolUyusmuyor: return "Bir bileşenin paketteki rolü imzalı veriyle uyuşmuyor.";
    case EypWarningKind::RolsuzImzaliBilesen: return "İmzalanan bir bileşeni paketteki hiçbir ilişki göstermiyor.";
    case EypWarningKind::EkUstverideYok: return "İmzalı üstveride adı geçmeyen bir ek gösteriliyor.";
    case EypWarningKind::EkBagiImzasiz: return "Bir ekin hangi dosya olduğu imzalı üstveride belirtilmemiş.";
    case EypWarningKind::GuncellemeKapsamDisi: return "Güncelleme bilgisi mühür kapsamında değil.";
    case EypWarningKind::OrijinalPaketDogrulanamadi:
      return "Güncellenen orijinal paketin kendi imzaları geçerli değil ya da doğrulanamadı.";
    case EypWarningKind::ParafKapsamDisi: return "Paraf, kurum mührünün kapsamında değil.";
    default: return std::nullopt;
  }
}

// The detail must match exactly. Callers pass a path there, which ties a warning to one particular
// file rather than to the package at large.
bool has_warning(const EypPackage& package, EypWarningKind kind, std::string_view detail) {
  for (const auto& w : package.uyarilar) {
    if (w.kind == kind && w.detay == detail) return true;
  }
  return false;
}

// What keeps a paraf from passing on its own report: a defective signer binding, a different embedded
// content, a place outside the seal, a manifest that is not a paraf manifest or whose digests could not all
// be checked (each makes it unverifiable), and a digest of its manifest that differs (which makes it fail).
void paraf_checks(const EypSignatureFile& file, const EypPackage& package, VerifyReport& report) {
  std::vector<std::string> remarks;
  if (auto text = ess_text(udf::udf_ess_status(view_of(file.imz)))) remarks.emplace_back(*text);
  if (udf::udf_embedded_content_differs(view_of(file.imz), view_of(file.icerik))) remarks.emplace_back(kEmbeddedText);
  if (has_warning(package, EypWarningKind::ParafKapsamDisi, file.imz_path)) {
    remarks.emplace_back("Paraf, kurum mührünün kapsamında değil.");
  }
  if (has_warning(package, EypWarningKind::RolUyusmuyor, file.icerik_path)) {
    remarks.emplace_back("Parafın imzaladığı özet bir paraf özeti değil.");
  }
  const EypDigestManifest* manifest = manifest_of(package.ozet, kEypParafOzeti);
  // A manifest that is absent or was not read starts out as incomplete, before any reference is
  // looked at.
  bool failed = false, incomplete = manifest == nullptr || !manifest->mevcut, any_counts = false;
  if (manifest != nullptr) {
    for (const auto& r : manifest->referanslar) {
      // Harici references change none of the three flags. A manifest holding nothing but Harici
      // entries thus ends with any_counts false and is reported as not fully checked, while a
      // Zayif match does count as checked.
      failed = failed || r.durum == EypDigestStatus::Fail;
      incomplete = incomplete || r.durum == EypDigestStatus::Eksik || r.durum == EypDigestStatus::AlgoritmaYok ||
                   r.durum == EypDigestStatus::DegerBozuk;
      any_counts = any_counts || r.durum == EypDigestStatus::Ok || r.durum == EypDigestStatus::Zayif;
    }
  }
  if (failed) {
    // Placed at the front so that the joined note opens with the reason for the failure. The
    // incomplete remark is skipped in this case, as the failure already decides the result.
    remarks.insert(remarks.begin(), "Paraf özetindeki bir bileşenin özeti uyuşmuyor; paraf bu içerik için atılmamış.");
  } else if (incomplete || !any_counts) {
    remarks.emplace_back("Paraf özetinin denetimi tamamlanamadı.");
  }
  // With nothing to object to, the report stays exactly as the verification produced it.
  if (remarks.empty()) return;
  std::string joined;
  for (const auto& r : remarks) joined += (joined.empty() ? "" : " ") + r;
  for (auto& s : report.signatures) {
    // Verdicts are only ever lowered. On a digest failure everything not yet Gecersiz becomes
    // Gecersiz; otherwise only Gecerli entries drop to Dogrulanamadi, and an entry that is already
    // Gecersiz keeps its own indication and note.
    if (failed ? s.verdict == VerdictTr::Gecersiz : s.verdict != VerdictTr::Gecerli) continue;
    s.verdict = failed ? VerdictTr::Gecersiz : VerdictTr::Dogrulanamadi;
    s.indication = failed ? Indication::TotalFailed : Indication::Indeterminate;
    if (failed) s.sub_indication = SubIndication::HashFailure;
    s.assurance = Assurance::NotPassing;
    s.note = s.note ? *s.note + " " + joined : joined;
  }
  // Has to follow the loop, because the signature verdicts it edits are what the report's outcome
  // rests on.
  outcome_refresh(report);
}

// Picks a single phrase by gravity: mismatch, uncovered file, incomplete check, weak algorithm,
// then match. A package with one Fail and one uncovered file mentions only the mismatch.
// ParafOzeti is left out here since paraf_checks weighs it.
std::string digest_text(const std::vector<EypDigestManifest>& manifests) {
  bool fail = false, uncovered = false, incomplete = false, weak = false;
  for (const auto& m : manifests) {
    if (m.katman == kEypParafOzeti) continue;
    uncovered = uncovered || !m.kapsanmayan.empty();
    incomplete = incomplete || !m.mevcut;
    for (const auto& r : m.referanslar) {
      fail = fail || r.durum == EypDigestStatus::Fail;
      incomplete = incomplete || r.durum == EypDigestStatus::Eksik || r.durum == EypDigestStatus::AlgoritmaYok ||
                   r.durum == EypDigestStatus::DegerBozuk;
      weak = weak || r.durum == EypDigestStatus::Zayif;
    }
  }
  if (fail) return "en az bir bileşenin özeti uyuşmuyor";
  if (uncovered) return "özetlerin kapsamadığı dosya var";
  if (incomplete) return "özet denetimi tamamlanamadı";
  if (weak) return "özet yalnız SHA-1 ile bağlanıyor (zayıf)";
  return "bileşen özetleri eşleşiyor";
}

// Assurance matters only once the verdict is Valid. UserAnchor also prints plain "Geçerli";
// summarize adds the sentence about the added root separately.
std::string_view status_text(SimpleVerdict verdict, Assurance assurance) {
  if (verdict == SimpleVerdict::Invalid) return "Geçersiz";
  if (verdict == SimpleVerdict::Indeterminate) return "Doğrulanamadı";
  if (assurance == Assurance::UserAnchorRevocationUnchecked) {
    return "Kısmen doğrulandı (iptal durumu denetlenmedi; güven sonradan eklenen kökten)";
  }
  if (assurance == Assurance::RevocationUnchecked) return "Kısmen doğrulandı (iptal durumu denetlenmedi)";
  return "Geçerli";
}

}  // namespace

// Zayif counts against the manifest: {Ok, Harici} gives true, while {Ok, Zayif} gives false, as
// does {Harici} alone because nothing was really compared. A false result blocks Valid but does
// not by itself mean Invalid.
bool eyp_components_ok(const EypDigestManifest* manifest) {
  if (manifest == nullptr || !manifest->mevcut) return false;
  bool any_ok = false;
  for (const auto& r : manifest->referanslar) {
    if (r.durum == EypDigestStatus::Ok) {
      any_ok = true;
    } else if (r.durum != EypDigestStatus::Harici) {
      return false;
    }
  }
  return any_ok;
}

namespace {

// Takes the package by value and moves it into the summary, so everything borrowed below points
// into s.package. The order of steps matters: base package, signatures, paraf checks, raw verdict,
// remarks, capping, assurance, note.
PackageSummary summarize(EypPackage package, const std::vector<x509::Der>& anchors,
                         const std::optional<std::vector<x509::Der>>& extra_roots, std::int64_t now) {
  PackageSummary s;
  s.package = std::move(package);
  // An update package shows its base package's metadata and signers as its own; they stand only when the
  // base package's own signatures pass.
  if (s.package.guncelleme && !s.package.ekler.empty() && s.package.ekler.front().ic_eyp) {
    // Recurses on a copy of the inner package with the same anchors and time. An Indeterminate
    // base is treated like an Invalid one: the warning added here turns into a remark further
    // down, so it has to be pushed before the remarks are gathered.
    const PackageSummary base = summarize(*s.package.ekler.front().ic_eyp, anchors, extra_roots, now);
    if (base.verdict != SimpleVerdict::Valid) {
      s.package.uyarilar.push_back(
          {EypWarningKind::OrijinalPaketDogrulanamadi, s.package.ekler.front().path.value_or(std::string())});
    }
  }
  const auto& files = s.package.zozo_dosyalari;

  std::vector<PackageSignatureFile> borrowed;
  for (const auto& f : files) {
    // Borrows the signature and content bytes without copying. The cast carries the number over as
    // it is, so the values of tur and PackageSignatureKind must stay in step.
    borrowed.push_back({bytes_of(f.imz), bytes_of(f.icerik), static_cast<PackageSignatureKind>(f.tur)});
  }
  const PackageVerifyContext context{borrowed, anchors, now, extra_roots};
  s.zozo = validity_at_signing_text(context, PackageSignatureKind::Imza);
  s.muhur = validity_at_signing_text(context, PackageSignatureKind::Muhur);
  s.paraf = validity_at_signing_text(context, PackageSignatureKind::Paraf);
  // Runs before the remarks, which read the paraf report's worst verdict after these checks may
  // have lowered it. The file examined is the first paraf in the package.
  if (s.paraf) {
    if (const EypSignatureFile* f = first_of(files, kEypParaf)) paraf_checks(*f, s.package, *s.paraf);
  }

  const auto zozo_worst = worst(s.zozo);
  const auto muhur_worst = worst(s.muhur);
  const EypDigestManifest* paket = manifest_of(s.package.ozet, kEypPaketOzeti);
  const EypDigestManifest* nihai = manifest_of(s.package.ozet, kEypNihaiOzet);
  // Definite failures are tested first, so one mismatching digest gives Invalid even when both
  // signatures pass. Valid needs every condition of the next branch, and whatever lies between is
  // Indeterminate.
  if (zozo_worst == VerdictTr::Gecersiz || muhur_worst == VerdictTr::Gecersiz ||
      has_status(paket, EypDigestStatus::Fail) || has_status(nihai, EypDigestStatus::Fail)) {
    s.verdict = SimpleVerdict::Invalid;
  } else if (zozo_worst == VerdictTr::Gecerli && muhur_worst == VerdictTr::Gecerli && paket != nullptr &&
             eyp_components_ok(paket) && paket->kapsanmayan.empty() && eyp_components_ok(nihai) &&
             nihai->kapsanmayan.empty()) {
    s.verdict = SimpleVerdict::Valid;
  } else {
    s.verdict = SimpleVerdict::Indeterminate;
  }

  std::vector<std::string> remarks;
  for (const auto& w : s.package.uyarilar) {
    if (auto text = scope_remark(w.kind)) add_once(remarks, *text);
  }
  // Since this is a remark, a package of version "1" can reach Indeterminate at best.
  if (s.package.surum == "1") {
    add_once(remarks,
             "Bu paket eski sürüm (1.x) biçimindedir; içerik ile imza arasındaki bağ tam doğrulanamaz.");
  }
  if (s.paraf && worst(s.paraf) == VerdictTr::Gecersiz) add_once(remarks, "Paraf imzası geçersiz.");
  for (const auto& f : files) {
    if (f.tur == kEypParaf || !udf::udf_has_counter_signature(view_of(f.imz))) continue;
    std::vector<const VerifyReport*> present;
    if (s.zozo) present.push_back(&*s.zozo);
    if (s.muhur) present.push_back(&*s.muhur);
    // The test looks at the reports for both the document signature and the seal, not just at the
    // file that carries the countersignature. One pass therefore settles it, and the loop ends at
    // the first such file.
    if (!outcome_all_passed(present)) {
      add_once(remarks, "Seri imza (karşı imza) geçerli değil ya da doğrulanamadı.");
      s.countersignature_unverified = true;
    }
    break;
  }
  for (const auto& f : files) {
    if (f.tur == kEypParaf || !udf::udf_embedded_content_differs(view_of(f.imz), view_of(f.icerik))) continue;
    add_once(remarks, kEmbeddedText);
    s.embedded_content_mismatch = true;
    break;
  }
  // 255 has severity 0, so any status from 0 to 2 replaces it. If it is still 255 after the loop,
  // no remark is added.
  std::uint8_t worst_ess = 255;
  for (const auto& f : files) {
    if (f.tur == kEypParaf) continue;
    const std::uint8_t status = udf::udf_ess_status(view_of(f.imz));
    if (ess_severity(status) > ess_severity(worst_ess)) worst_ess = status;
  }
  if (auto text = ess_text(worst_ess)) {
    add_once(remarks, *text);
    // Set for each of the three statuses with a text, so a binding through SHA-1 alone raises it
    // as well as a missing attribute.
    s.ess_missing = true;
  }

  // Only Valid is capped. Invalid keeps its stronger meaning, and its remarks just lengthen the
  // note.
  if (s.verdict == SimpleVerdict::Valid && !remarks.empty()) s.verdict = SimpleVerdict::Indeterminate;
  const bool clean = s.verdict == SimpleVerdict::Valid && remarks.empty();
  if (clean) {
    // The assurance is drawn from the document signature's and the seal's signatures together, in
    // one list, so that neither is rated without the other. Paraf signatures are not part of it.
    std::vector<SignatureReport> all;
    if (s.zozo) all.insert(all.end(), s.zozo->signatures.begin(), s.zozo->signatures.end());
    if (s.muhur) all.insert(all.end(), s.muhur->signatures.begin(), s.muhur->signatures.end());
    s.assurance = list_assurance(all);
  } else {
    s.assurance = Assurance::NotPassing;
  }

  // Built after verdict and assurance are settled, since status_text prints both. The remarks
  // follow in the order they were collected.
  std::string note = "EYP paketi (TS 13298): belge imzası " + std::to_string(top_level_count(s.zozo)) +
                     ", kurum mührü " + std::to_string(top_level_count(s.muhur)) + ", paraf " +
                     std::to_string(top_level_count(s.paraf)) + "; " + digest_text(s.package.ozet) +
                     ". Bileşik sonuç: " + std::string(status_text(s.verdict, s.assurance)) +
                     ". Paraf bileşik sonuca girmez.";
  for (const auto& r : remarks) note += " " + r;
  if (s.assurance == Assurance::UserAnchor || s.assurance == Assurance::UserAnchorRevocationUnchecked) {
    note += " Güven, bu bilgisayara sonradan eklenen bir kökten gelir.";
  }
  if (s.package.surum != "1") {
    note += " Bu araç e-Yazışma paketinin imza profili (P3/P4) kurallarına uygunluğunu denetlemez.";
  }
  s.note = std::move(note);
  return s;
}

}  // namespace

std::expected<PackageSummary, EypError> eyp_verdict(std::string_view package, const std::vector<x509::Der>& anchors,
                                                    const std::optional<std::vector<x509::Der>>& extra_roots,
                                                    std::int64_t now) {
  // A new budget for each call, so one package's reading does not use up another's allowance. A
  // reader error is passed on and no summary is made.
  EypRunBudget budget;
  auto read = verify_eyp_package(package, false, budget);
  if (!read) return std::unexpected(std::move(read.error()));
  return summarize(std::move(*read), anchors, extra_roots, now);
}

std::expected<PackageSummary, EypError> verify_eyp_bytes(std::string_view package,
                                                         const std::vector<x509::Der>& extra_roots, std::int64_t now) {
  std::vector<x509::Der> anchors = trust::embedded_anchor_set();
  // The user's roots go in twice: here as anchors that can complete a chain, and below as an
  // optional that is set even when the list is empty.
  anchors.insert(anchors.end(), extra_roots.begin(), extra_roots.end());
  return eyp_verdict(package, anchors, extra_roots, now);
}

VerifyReport eyp_outcome(const PackageSummary& summary) {
  std::vector<SignatureReport> signatures;
  if (summary.zozo) signatures = summary.zozo->signatures;
  if (summary.muhur) signatures.insert(signatures.end(), summary.muhur->signatures.begin(), summary.muhur->signatures.end());
  // Relies on SimpleVerdict, VerdictTr and Indication numbering their values in the same order,
  // from best to worst; the comparison, the casts and the index into kNames below all depend on
  // it.
  const auto p = static_cast<VerdictTr>(static_cast<std::uint8_t>(summary.verdict));
  bool all_better = !signatures.empty();
  // Lowering happens only if every signature is better than the package. For an Indeterminate
  // package (1), two Gecerli signatures (0, 0) are lowered, while Gecerli and Dogrulanamadi (0, 1)
  // stay untouched because one of them already shows the package's result. A Valid package (0)
  // lowers nothing.
  for (const auto& s : signatures) all_better = all_better && s.verdict < p;
  if (all_better) {
    static constexpr std::string_view kNames[3] = {"Geçerli", "Doğrulanamadı", "Geçersiz"};
    const std::string lead =
        "Paket düzeyi sonuç: " + std::string(kNames[static_cast<std::size_t>(p)]) + " (ayrıntı paket notunda).";
    for (auto& s : signatures) {
      s.verdict = p;
      s.indication = static_cast<Indication>(static_cast<std::uint8_t>(p));
      s.assurance = Assurance::NotPassing;
      // Here the package is Invalid although no signature is, so the cause lies in a digest that
      // did not match, which is what this sub-indication says.
      if (p == VerdictTr::Gecersiz) s.sub_indication = SubIndication::HashFailure;
      s.note = s.note ? lead + " " + *s.note : lead;
    }
  }
  // Taken before the call because the vector is moved in the same argument list, where the order
  // of evaluation is not fixed.
  const std::uint64_t count = signatures.size();
  return outcome_new(std::move(signatures), summary.note, count);
}

}  // namespace dravik_qes_core::verify::eyp
