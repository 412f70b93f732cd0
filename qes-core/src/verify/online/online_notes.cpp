/*
 * Turns a signer's revocation result into Turkish sentences and, in one case, into a weaker
 * indication. Reasons are looked up in a fixed table, dates are shifted to +03:00 before printing,
 * and the sentence list and the signer's note are both composed from these pieces. The two
 * composers choose by the same fields: an online source brings the query-moment sentence, and only
 * without it is the unchecked reason told. When the note is downgraded, it is rebuilt from the
 * sentence list.
 */
#include "verify/online/online_notes.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "templates/tr_time.h"

namespace dravik_qes_core::verify::online {
namespace {

struct ReasonRow {
  std::string_view name;
  std::string_view text;
};

// The row number is the numeric value of RevocationUncheckedReason, and both lookups index without
// a check. Rows therefore have to follow the enumerator order, and a new reason needs its row at
// the same position.
constexpr std::array<ReasonRow, 12> kReasons = {{
    {"OFFLINE",
     "İnternet bağlantısı kurulamadığı için iptal durumu çevrim içi sorgulanamadı. Kurumsal vekil sunucu arkasında "
     "sorgu yapılamayabilir."},
    {"NO_RESPONSE", "Sertifikayı veren kurumun sunucusu yanıt vermediği için iptal durumu sorgulanamadı."},
    {"HOST_NOT_ALLOWED",
     "Sertifikadaki iptal sunucusu adresi uygulamanın bildiği adresler arasında olmadığı için sorgu yapılmadı."},
    {"NO_ENDPOINT", "Sertifikada iptal sunucusu adresi bulunmadığı için iptal durumu sorgulanamadı."},
    {"CERT_EXPIRED", "Sertifikanın süresi dolduğu için güncel iptal durumu sorgulanamadı."},
    {"UNVERIFIED_RESPONSE", "Sunucudan gelen iptal yanıtı doğrulanamadığı için değerlendirmeye alınmadı."},
    {"RESPONSE_NOT_COVERING", "Sunucunun iptal yanıtı imza zamanını kapsamadığı için değerlendirmeye alınmadı."},
    {"RESPONSE_STALE", "Sunucunun iptal yanıtı güncel olmadığı için değerlendirmeye alınmadı."},
    {"CERT_UNKNOWN", "Sertifikayı veren kurumun sunucusu bu sertifikayı tanımadığını bildirdi."},
    {"RESPONSE_UNUSABLE",
     "Sunucunun iptal listesi bu sertifikaya doğrudan uygulanamadığı için değerlendirmeye alınmadı."},
    {"TIME_LIMIT", "Süre sınırı dolduğu için iptal durumu sorgulanamadı."},
    {"CANCELLED", "İptal durumu sorgusu durduruldu."},
}};

// The years -9999 to 9999 in Unix seconds (UTC).
constexpr std::int64_t kFirstSecond = -377705116800;  // -9999-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = 253402300799;    // 9999-12-31T23:59:59Z

// One CRL or OCSP item left out of the embedded check's count is enough to bring the set-aside
// sentence.
bool set_aside_embedded(const SignerRevocation& r) { return r.embedded.crl_uncounted + r.embedded.ocsp_uncounted > 0; }

}  // namespace

std::string_view online_reason_code_text(RevocationUncheckedReason reason) {
  return kReasons[static_cast<std::size_t>(reason)].name;
}

std::string_view online_reason_text(RevocationUncheckedReason reason) {
  return kReasons[static_cast<std::size_t>(reason)].text;
}

std::optional<std::string> online_date_text(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds || *unix_seconds < kFirstSecond || *unix_seconds > kLastSecond) return std::nullopt;
  // The shift to +03:00 may carry the last hours of 9999 into a year the date helper cannot write.
  if (*unix_seconds > kLastSecond - 3 * 3600) return std::nullopt;
  // The day is taken after the shift: 2024-03-04 21:30 UTC is 00:30 on the next day at +03:00 and
  // prints as "05.03.2024".
  const templates::Instant instant{std::chrono::duration_cast<templates::Ticks>(std::chrono::seconds(*unix_seconds))};
  const auto local = templates::to_tr_offset(instant);
  if (!local) return std::nullopt;
  return fmt::format("{:02}.{:02}.{}", local->day, local->month, local->year);
}

std::vector<std::string> online_result_text(const SignerRevocation& r) {
  std::vector<std::string> out;
  // Other statuses add no sentence of their own here; a Good or Revoked result yields at most the
  // set-aside sentence and the query moment or reason.
  if (r.entry.status == RevocationStatus::RevokedAfterPoe) {
    if (auto date = online_date_text(r.entry.revocation_time)) {
      out.push_back("Sertifika " + *date + " tarihinde iptal edilmiş.");
    } else {
      out.emplace_back("Sertifika sonradan iptal edilmiş.");
    }
    if (r.entry.key_compromise) out.emplace_back(kKeyCompromiseText);
  }
  if (set_aside_embedded(r)) out.emplace_back(kEmbeddedSetAsideText);
  if (r.source == RevocationSource::Online) {
    out.emplace_back(kOnlineQueryMomentText);
  } else if (r.unchecked_reason) {
    out.emplace_back(online_reason_text(*r.unchecked_reason));
  }
  return out;
}

SignerNote online_signer_note(SignerNote note, const SignerRevocation& r, bool valid_at_signing) {
  const RevocationStatus status = r.entry.status;
  if (r.source == RevocationSource::Online) {
    if (status == RevocationStatus::Good) {
      // This replaces whatever text the note had, while the fallback branch below appends to it.
      // The set-aside sentence is therefore added after the assignment.
      note.text = std::string(kOnlineGoodText);
      if (set_aside_embedded(r)) note.text = note_append(note.text, kEmbeddedSetAsideText);
    } else if (status == RevocationStatus::RevokedAfterPoe && note.indication == Indication::TotalPassed &&
               valid_at_signing) {
      const auto date = online_date_text(r.entry.revocation_time);
      note.text = date ? "Sertifika imza tarihinde geçerliydi; " + *date + " tarihinde iptal edilmiş."
                       : std::string("Sertifika imza tarihinde geçerliydi; sonradan iptal edilmiş.");
    } else {
      // Reached by every other online status, and also by RevokedAfterPoe when the signature has
      // not passed or the certificate was not valid at signing. The date part is dropped when no
      // date can be written, leaving just the query sentence.
      std::string sentence = "İptal durumu çevrim içi sorgulandı";
      if (auto date = online_date_text(r.entry.revocation_time)) sentence += "; iptal tarihi " + *date;
      sentence += ".";
      note.text = note_append(note.text, sentence);
    }
    note.text = note_append(note.text, kOnlineQueryMomentText);
  } else if (r.unchecked_reason) {
    note.text = note_append(note.text, online_reason_text(*r.unchecked_reason));
  }
  // Stands outside the source test, so a revocation found in embedded material can downgrade the
  // signature as well.
  if (note.indication == Indication::TotalPassed && status == RevocationStatus::RevokedAfterPoe) {
    if (r.key_untrusted_before) {
      note.indication = Indication::Indeterminate;
      note.sub_indication = SubIndication::RevokedNoPoe;
      std::string text(kKeyUntrustedBeforeText);
      // The note built so far is discarded and its content comes back through the result
      // sentences. These already include the key compromise sentence, which is why that one is
      // appended only in the other branch.
      for (const std::string& s : online_result_text(r)) text += " " + s;
      note.text = std::move(text);
    } else if (r.entry.key_compromise) {
      note.text = note_append(note.text, kKeyCompromiseText);
    }
  }
  return note;
}

}  // namespace dravik_qes_core::verify::online
