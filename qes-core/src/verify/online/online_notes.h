// The Turkish notes about an online revocation check: the sentence and the log name of every reason why no
// online answer was used, the date text, the sentences about an online result and the signer's note with
// its possible change of indication.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/notes.h"
#include "verify/online/revocation_check.h"
#include "verify/report.h"

namespace dravik_qes_core::verify::online {

inline constexpr std::string_view kOnlineQueryMomentText =
    "Bu sonuç sorgu anındaki durumu gösterir; sunucu yanıtı raporda saklanmaz.";
inline constexpr std::string_view kEmbeddedSetAsideText =
    "Belgede doğrulanamayan iptal verisi var; değerlendirmeye alınmadı.";
inline constexpr std::string_view kKeyCompromiseText = "İptal nedeni: anahtar güvenliği ihlali.";
inline constexpr std::string_view kKeyUntrustedBeforeText =
    "Sertifikanın anahtarı imza zamanından önce güvenilmez hâle gelmiş olabilir.";
inline constexpr std::string_view kOnlineGoodText =
    "İptal durumu, sertifikayı veren kurumun sunucusundan sorgulandı: sertifika iptal edilmemiş.";

// The name used in log lines ("NO_RESPONSE") and the sentence shown to the user.
std::string_view online_reason_code_text(RevocationUncheckedReason reason);
std::string_view online_reason_text(RevocationUncheckedReason reason);

// Day.month.year at +03:00 ("05.03.2024"); none when absent or outside the years -9999 to 9999.
std::optional<std::string> online_date_text(std::optional<std::int64_t> unix_seconds);

// The sentences about an online result, in order.
std::vector<std::string> online_result_text(const SignerRevocation& result);

struct SignerNote {
  Indication indication = Indication::Indeterminate;
  SubIndication sub_indication = SubIndication::None;
  Note text;
};

// The signer's note after the online check; may turn a passed signature into INDETERMINATE/REVOKED_NO_POE.
SignerNote online_signer_note(SignerNote note, const SignerRevocation& result, bool valid_at_signing);

}  // namespace dravik_qes_core::verify::online
