/*
 * Turns revocation, chain and timestamp findings into the Turkish notes and the indications of a
 * signature report. For the signer, revoked_after_signing_text first compares the timestamps with
 * the revocation, and its result is handed to revocation_outcome_text, which picks the indication
 * and sentence. For the intermediates, revocation_ca_text reports the worst entry as a chain note,
 * and revocation_reason_note merges that note into the signer's result. The functions share no
 * mutable state; notes are passed in by value and returned extended.
 */
#include "verify/notes.h"

#include <fmt/format.h>

#include "text/sanitize.h"

namespace dravik_qes_core::verify {

namespace {

using trust::chain::ChainCode;

constexpr std::string_view kNoProofText =
    "Sertifika iptal edilmiş. İmzanın iptalden önce var olduğu kanıtlanamadı: imza zamanını gösteren güvenilir bir "
    "zaman damgası yok.";

// Ranks an entry by how far it weakens the signature: 0 has no effect, 1 is unusable evidence, 2 a
// suspension, 3 a revocation. revocation_ca_text switches on these numbers, so the two must change
// together.
int severity(const RevocationEntry& e, std::int64_t poe_time, bool has_poe) {
  switch (e.status) {
    case RevocationStatus::NotChecked:
    case RevocationStatus::Good:
      return 0;
    case RevocationStatus::Revoked:
      return 3;
    case RevocationStatus::RevokedAfterPoe:
      // A later revocation is harmless only with a proof of existence, a reliable time and no
      // invalidity date at or before that proof. With poe_time 1000, an invalidity date of 1001
      // gives 0, while 1000 gives 3.
      if (has_poe && !e.time_unreliable && (!e.invalidity_date || *e.invalidity_date > poe_time)) return 0;
      return 3;
    case RevocationStatus::Unknown:
      return e.unknown_as_unchecked ? 0 : 1;
    case RevocationStatus::OnHold:
      return 2;
  }
  return 0;
}

}  // namespace

Note note_append(Note note, std::string_view sentence) {
  // The empty case must be handled before back() is called below, which needs at least one
  // character.
  if (!note || note->empty()) return std::string(sentence);
  std::string out = std::move(*note);
  out += out.back() == '.' ? " " : "; ";
  out += sentence;
  return out;
}

Note note_continue(Note note, std::string_view clause) {
  if (!note || note->empty()) return std::string(clause);
  std::string out = std::move(*note);
  if (out.back() == '.') out.pop_back();
  out += "; ";
  out += clause;
  return out;
}

Note note_append_once(Note note, std::string_view sentence) {
  // This is a plain substring search, so a sentence that is part of a longer one in the note also
  // counts as present.
  if (note && note->find(sentence) != std::string::npos) return note;
  return note_append(std::move(note), sentence);
}

Note tsa_revocation_text(Note note, const TsaRevocationFlags& flags) {
  // The flags are independent, so several sentences can follow one another in this order.
  // Appending each once keeps the note from repeating itself when the function runs again on the
  // same note, for instance for a second timestamp.
  if (flags.revoked) {
    note = note_append_once(std::move(note),
                            "Zaman damgası hizmet sağlayıcısının sertifikası (veya zincirindeki bir üst sertifika) "
                            "iptal edilmiş; zaman damgası imzalama zamanı kanıtı olarak dikkate alınmadı.");
  }
  if (flags.suspended) {
    note = note_append_once(std::move(note),
                            "Zaman damgası hizmet sağlayıcısının sertifikası (veya zincirindeki bir üst sertifika) "
                            "askıya alındığı için zaman damgası imzalama zamanı kanıtı olarak dikkate alınmadı.");
  }
  if (flags.unchecked) {
    note = note_append_once(std::move(note),
                            "Zaman damgası hizmet sağlayıcısının sertifika iptal durumu denetlenemediği için zaman "
                            "damgası imzalama zamanı kanıtı olarak dikkate alınmadı.");
    if (flags.no_fresh_response) {
      note = note_append_once(std::move(note),
                              "Zaman damgası hizmet sağlayıcısının sertifika iptal durumu için geçerli ve güncel bir "
                              "yanıt alınamadı; daha sonra yeniden doğrulayabilirsiniz.");
    }
  }
  return note;
}

std::string chain_failure_text(std::optional<ChainCode> code) {
  // Having no code at all reads the same as having found no trusted root.
  if (!code) return "İmzalayanın kök sertifikası güvenilen listede yok";
  switch (*code) {
    case ChainCode::NoIssuerFound:
    case ChainCode::SelfSignedNotAnchor:
    case ChainCode::PathTooLong:
      return "İmzalayanın kök sertifikası güvenilen listede yok";
    case ChainCode::LinkUnverifiable:
    case ChainCode::LinkDisproven:
      return "Güven zinciri kurulamadı: zincirdeki bir sertifikanın imzası doğrulanamadı";
    case ChainCode::IssuerNotCa:
    case ChainCode::PathLenExceeded:
      return "Güven zinciri kurulamadı: zincirdeki bir sertifika, sertifika imzalamaya yetkili değil";
    case ChainCode::IssuerOutOfValidity:
      return "Güven zinciri kurulamadı: zincirdeki bir ara sertifika geçerlilik süresi dışında";
    case ChainCode::UnhandledCriticalExtension:
      return "Güven zinciri kurulamadı: sertifikada tanınmayan kritik bir uzantı var";
    case ChainCode::LeafKeyUsageNotSigning:
    case ChainCode::LeafExtKeyUsageNotPermitted:
      return "Güven zinciri kurulamadı: sertifikanın kullanım amacı bu işlem için uygun değil";
    case ChainCode::DistrustedCertificate:
      return "Güven zinciri kurulamadı: zincirdeki bir sertifika bu uygulamanın güven listesinden çıkarılmış";
  }
  return "İmzalayanın kök sertifikası güvenilen listede yok";
}

std::optional<std::size_t> ca_revocation_worst(const std::vector<RevocationEntry>& entries, std::int64_t poe_time,
                                                bool has_poe) {
  std::optional<std::size_t> worst;
  int worst_severity = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int s = severity(entries[i], poe_time, has_poe);
    // The strict comparison keeps the first of equally bad entries and skips severity 0:
    // severities 1, 3, 3 give index 1, and all zeros give no index.
    if (s > worst_severity) {
      worst_severity = s;
      worst = i;
    }
  }
  return worst;
}

CaRevocationText revocation_ca_text(const std::vector<RevocationEntry>& entries, std::int64_t poe_time, bool has_poe) {
  CaRevocationText out;
  const auto worst = ca_revocation_worst(entries, poe_time, has_poe);
  if (!worst) return out;
  const RevocationEntry& e = entries[*worst];
  // ca_revocation_worst returns only entries above 0, so the default branch stands for severity 1.
  // Both calls must get the same poe_time and has_poe for this to hold.
  switch (severity(e, poe_time, has_poe)) {
    case 3:
      out.note = ChainNote{SubIndication::RevokedCaNoPoe,
                           "Zincirdeki bir ara sertifika iptal edilmiş; imzanın bu iptalden önce var olduğu "
                           "kanıtlanamadı."};
      break;
    case 2:
      out.note = ChainNote{SubIndication::NoPoe, "Zincirdeki bir ara sertifika askıya alınmış; durum kesin değil."};
      break;
    default:
      out.note = ChainNote{SubIndication::NoPoe,
                           "Zincirdeki bir ara sertifika için belgedeki iptal verisine dayanılamadı; durum kesin "
                           "değil."};
      break;
  }
  // The entry's own status is passed on, not the severity: a RevokedAfterPoe entry ranked 3 gets
  // the revoked text but keeps its status here.
  CaRevocation ca{.status = e.status, .subject_cn = std::nullopt};
  if (e.subject_cn) ca.subject_cn = text::sanitize_display_text(*e.subject_cn);
  out.ca_revocation = std::move(ca);
  return out;
}

RevokedAfterSigning revoked_after_signing_text(const std::optional<TimestampProofSummary>& summary,
                                               const RevocationEntry& signer, std::int64_t poe_time,
                                               bool intermediates_doubtful) {
  if (!summary) return std::monostate{};
  using Outcome = TimestampProofSummary::Outcome;
  // Proof that the signature came after the revocation needs all of these together. The chosen
  // timestamp's earliest time must lie strictly after the revocation: with a revocation at 100, an
  // earliest time of 101 counts and 100 does not. Doubt about an intermediate certificate
  // withholds the conclusion.
  if (signer.status == RevocationStatus::Revoked && !intermediates_doubtful &&
      summary->outcome == Outcome::Chosen && summary->chosen && poe_time >= summary->latest_gen_time &&
      signer.revocation_time && *signer.revocation_time < summary->chosen->earliest) {
    std::string first = turkey_time_text(summary->chosen->gen_time);
    if (summary->chosen->tsa_name) {
      first += ", ";
      first += text::sanitize_display_text(*summary->chosen->tsa_name);
    }
    return fmt::format(
        "Sertifika iptal edilmiş. Zozo iptalden sonra oluşturulmuş: imzanın içinde yer alan içerik zaman damgası "
        "({}) iptal tarihinden ({}) sonraya aittir. Saatler Türkiye saatidir. Bu, teknik doğrulama sonucudur; "
        "imzanın hukuki değerlendirmesini yapmaz.",
        first, turkey_time_text(*signer.revocation_time));
  }
  // Here the signer counts as revoked after the proof of existence, yet a timestamp's earliest
  // time is later than the entry's first date. The two proofs contradict each other, so a marker
  // is returned instead of a text.
  if (signer.status == RevocationStatus::RevokedAfterPoe && summary->outcome != Outcome::NoAcceptedTimestamp &&
      signer.first_date && *signer.first_date < summary->latest_earliest) {
    return RevocationConflict{};
  }
  return std::monostate{};
}

RevocationOutcome revocation_outcome_text(RevocationStatus status, std::uint8_t proof_kind, bool items_ignored,
                                          const RevokedAfterSigning& after_signing) {
  using I = Indication;
  using S = SubIndication;
  // Results built here leave time_conflict false; the contradiction case below sets it afterwards.
  auto row = [](I i, S s, std::string_view text) { return RevocationOutcome{ResultTriple{i, s, std::string(text)}}; };
  switch (status) {
    case RevocationStatus::Revoked:
      // A text from revoked_after_signing_text is the one way to TotalFailed in this function.
      // Without it a revoked signer stays Indeterminate, and proof_kind only chooses which
      // sentence explains why.
      if (const auto* text = std::get_if<std::string>(&after_signing)) return row(I::TotalFailed, S::Revoked, *text);
      if (proof_kind == 2) {
        return row(I::Indeterminate, S::RevokedNoPoe,
                   "Sertifika iptal edilmiş. İmzanın iptalden önce var olduğu kanıtlanamadı: en erken zaman kanıtı "
                   "olan imza zaman damgası, iptal tarihinden sonraya aittir.");
      }
      if (proof_kind == 1) {
        return row(I::Indeterminate, S::RevokedNoPoe,
                   "Sertifika iptal edilmiş. İmzanın iptalden önce var olduğu kanıtlanamadı: en erken zaman kanıtı, "
                   "imzadan sonra belgeye eklenen ve iptal tarihinden sonraya ait bir zaman damgasıdır.");
      }
      return row(I::Indeterminate, S::RevokedNoPoe, kNoProofText);
    case RevocationStatus::RevokedAfterPoe:
      // The contradiction is tested before proof_kind, because otherwise an existing proof would
      // turn the result into a pass.
      if (std::holds_alternative<RevocationConflict>(after_signing)) {
        RevocationOutcome out = row(
            I::Indeterminate, S::RevokedNoPoe,
            "Sertifika iptal edilmiş. İmzanın zaman kanıtları birbiriyle çelişiyor: imzanın içinde yer alan içerik "
            "zaman damgası iptal tarihinden sonraya, imzanın var olduğunu gösteren en erken zaman kanıtı ise "
            "iptalden önceye aittir. Bu nedenle imzanın iptalden önce mi sonra mı oluşturulduğu belirlenemedi.");
        out.time_conflict = true;
        return out;
      }
      if (proof_kind != 0) {
        return row(I::TotalPassed, S::None, "Sertifika imzadan sonra iptal edildi; imza anında geçerliydi");
      }
      return row(I::Indeterminate, S::RevokedNoPoe, kNoProofText);
    case RevocationStatus::Good:
      return row(I::TotalPassed, S::None,
                 "Çevrimdışı doğrulandı; iptal durumu gömülü iptal verisiyle doğrulandı (geçerli)");
    case RevocationStatus::Unknown:
      return row(I::Indeterminate, S::NoPoe,
                 "İptal verisi doğrulanamadı: belgedeki OCSP/CRL imza zamanını kapsamıyor ya da sertifikanın "
                 "durumunu bildirmiyor");
    case RevocationStatus::OnHold:
      return row(I::Indeterminate, S::NoPoe, "Sertifika askıya alınmış; durum kesin değil.");
    case RevocationStatus::NotChecked:
      // An unchecked status still passes; the note is what tells the user that revocation was not
      // examined, or that evidence was present but ignored.
      if (items_ignored) {
        return row(I::TotalPassed, S::None,
                   "Belgede doğrulanamayan iptal verisi var; değerlendirmeye alınmadı. İptal durumu denetlenmedi.");
      }
      return row(I::TotalPassed, S::None,
                 "İmzanın bütünlüğü ve sertifika zinciri doğrulandı; sertifikanın iptal durumu (OCSP/CRL) "
                 "denetlenmedi. Sertifika iptal edilmişse bu imza geçerli olmayabilir.");
  }
  // A status outside the enumerators ends as Indeterminate, not as a pass.
  return row(I::Indeterminate, S::NoPoe, kNoProofText);
}

ResultTriple revocation_reason_note(ResultTriple signer, const std::optional<ChainNote>& chain,
                                    const std::vector<std::string>& extra_texts) {
  if (!chain) return signer;
  switch (signer.indication) {
    case Indication::TotalPassed: {
      // A chain problem turns a pass into Indeterminate and replaces the signer's note, whose
      // wording would still speak of success. The extra texts are used in this branch only.
      std::string note = chain->text;
      for (const std::string& t : extra_texts) {
        note += ' ';
        note += t;
      }
      return ResultTriple{Indication::Indeterminate, chain->sub_indication, std::move(note)};
    }
    case Indication::Indeterminate:
      // The signer's own sub-indication stays; the chain only adds its sentence. A failed signer,
      // below, is not changed at all, since a doubtful chain cannot make it worse.
      signer.note = note_append(std::move(signer.note), chain->text);
      return signer;
    case Indication::TotalFailed:
      return signer;
  }
  return signer;
}

std::optional<VerdictTr> worse_verdict(std::optional<VerdictTr> a, std::optional<VerdictTr> b) {
  if (!a) return b;
  // The greater enumerator wins, so the order of the VerdictTr values decides the result. A
  // missing side yields the other one, and two missing sides give nothing.
  if (!b || *b <= *a) return a;
  return b;
}

std::string mask_serial(std::string_view serial) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = serial.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  serial = serial.substr(first, serial.find_last_not_of(kBlank) - first + 1);
  // Short serials are hidden completely, since two characters from each end would reveal them:
  // "1234" becomes "****", "12345" becomes "12*45". This also keeps size() - 4 below from wrapping
  // around.
  if (serial.size() < 5) return std::string(serial.size(), '*');
  std::string out(serial.substr(0, 2));
  out.append(serial.size() - 4, '*');
  out += serial.substr(serial.size() - 2);
  return out;
}

std::string turkey_time_text(std::int64_t unix_seconds) {
  // Years -9999..9999 keep every intermediate value far inside 64 bits.
  constexpr std::int64_t kLimit = 400LL * 366 * 86400 * 26;
  // The range is checked before the three hours are added, so that the addition cannot overflow
  // for extreme input.
  if (unix_seconds > kLimit || unix_seconds < -kLimit) return {};
  const std::int64_t t = unix_seconds + 3 * 3600;
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow from the day. For -10801, t
  // is -1, which becomes day -1 and second 86399: 31.12.1969 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  // Days are counted from 1 March of year 0 in eras of 400 years, or 146097 days. Subtracting
  // 146096 first makes the division round down for negative z.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start in March here, which puts the leap day last, so January and February belong to the
  // next civil year. For unix time 0: doy is 306, mp 10, d 1 and m 1, and y goes from 1969 to
  // 1970, giving 01.01.1970 03:00:00.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  // The first limit is wider than the promised years, so the exact bound is applied to the
  // computed year.
  if (y < -9999 || y > 9999) return {};
  return fmt::format("{:02}.{:02}.{} {:02}:{:02}:{:02}", d, m, y, secs / 3600, secs / 60 % 60, secs % 60);
}

}  // namespace dravik_qes_core::verify
