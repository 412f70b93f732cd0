// The Turkish texts of online revocation results: the reason table, the date at +03:00 within the years the
// date helper can write, the sentences about a result and the signer's note with its change of indication.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "verify/online/online_notes.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace o = dravik_qes_core::verify::online;
namespace t = dravik_test;
using R = v::RevocationUncheckedReason;

// The day is that of UTC plus three hours: 22:30 on 4 March is 01:30 on the 5th, and the change
// falls between 20:59:59 and 21:00:00 UTC.
TEST(OnlineNotes, DateTextAtTurkishTime) {
  // The two ends differ. At the top the shifted time must still be in year 9999, so the last
  // usable input is three hours before `last`. At the bottom the input itself must be in range:
  // first - 1 gives no text, although three hours later it would already be 1 January -9999.
  const std::int64_t first = -377705116800;  // -9999-01-01T00:00:00Z
  const std::int64_t last = 253402300799;    // 9999-12-31T23:59:59Z
  const std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> cases = {
      {t::utc(2024, 3, 4, 22, 30), "05.03.2024"},
      {t::utc(2024, 3, 4, 20, 59, 59), "04.03.2024"},
      {t::utc(2024, 3, 4, 21, 0, 0), "05.03.2024"},
      {t::utc(1970, 1, 1), "01.01.1970"},
      {last - 3 * 3600, "31.12.9999"},
      {last - 3 * 3600 + 1, std::nullopt},
      {last + 1, std::nullopt},
      {first, "01.01.-9999"},
      {first - 1, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // value_or(0) serves the failure message alone, where a missing time prints as 0, just like the
  // 1970 case.
  for (const auto& [when, text] : cases) EXPECT_EQ(o::online_date_text(when), text) << when.value_or(0);
}

// Every reason has two forms: a fixed code, which the log lines carry, and a Turkish sentence for
// the note. The samples pin the exact spelling of both.
TEST(OnlineNotes, ReasonTableNamesAndTexts) {
  EXPECT_EQ(o::online_reason_code_text(R::Offline), "OFFLINE");
  EXPECT_EQ(o::online_reason_code_text(R::ResponseNotCovering), "RESPONSE_NOT_COVERING");
  EXPECT_EQ(o::online_reason_code_text(R::Cancelled), "CANCELLED");
  EXPECT_EQ(o::online_reason_text(R::NoEndpoint),
            "Sertifikada iptal sunucusu adresi bulunmadığı için iptal durumu sorgulanamadı.");
  EXPECT_EQ(o::online_reason_text(R::Cancelled), "İptal durumu sorgusu durduruldu.");
  EXPECT_EQ(o::online_reason_text(R::TimeLimit), "Süre sınırı dolduğu için iptal durumu sorgulanamadı.");
}

// Builds a result by hand, without any query. key_untrusted_before is left at its default, so a
// key compromise made here has no early invalidity date and must not change the indication.
o::SignerRevocation revoked_after(std::optional<std::int64_t> when, bool key_compromise) {
  o::SignerRevocation r;
  r.entry.status = v::RevocationStatus::RevokedAfterPoe;
  r.entry.revocation_time = when;
  r.entry.key_compromise = key_compromise;
  r.source = v::RevocationSource::Online;
  r.online_answered = true;
  return r;
}

TEST(OnlineNotes, ResultSentences) {
  o::SignerRevocation r = revoked_after(std::nullopt, true);
  // One embedded CRL that was not counted is enough to add the set-aside sentence. The order is
  // fixed: revocation, key compromise, set-aside data, moment of the query.
  r.embedded.crl_uncounted = 1;
  EXPECT_EQ(o::online_result_text(r),
            (std::vector<std::string>{"Sertifika sonradan iptal edilmiş.", std::string(o::kKeyCompromiseText),
                                      std::string(o::kEmbeddedSetAsideText), std::string(o::kOnlineQueryMomentText)}));
  // Nothing was answered online, so the reason stands alone and no sentence about the moment of
  // the query follows.
  o::SignerRevocation offline;
  offline.unchecked_reason = R::NoEndpoint;
  EXPECT_EQ(o::online_result_text(offline), std::vector<std::string>{std::string(o::online_reason_text(R::NoEndpoint))});
}

TEST(OnlineNotes, SignerNoteAfterAnOnlineRevocation) {
  const std::int64_t when = t::utc(2024, 3, 4, 22, 30);
  // Valid at signing, revoked later: the note says so with the date.
  const o::SignerNote later =
      o::online_signer_note({v::Indication::TotalPassed, v::SubIndication::None, "Eski."}, revoked_after(when, false), true);
  // 22:30 UTC on 4 March is written as 05.03.2024. The old text "Eski." is dropped, not extended.
  EXPECT_EQ(later.indication, v::Indication::TotalPassed);
  EXPECT_EQ(later.text, "Sertifika imza tarihinde geçerliydi; 05.03.2024 tarihinde iptal edilmiş. " +
                            std::string(o::kOnlineQueryMomentText));
  // Key compromise without an early invalidity date: the reason is added, the indication stays.
  const o::SignerNote compromised =
      o::online_signer_note({v::Indication::TotalPassed, v::SubIndication::None, std::nullopt}, revoked_after(std::nullopt, true), true);
  // Without a revocation time the wording changes to "sonradan". In this note the key compromise
  // sentence comes after the moment of the query, the reverse of the order in online_result_text.
  EXPECT_EQ(compromised.text, "Sertifika imza tarihinde geçerliydi; sonradan iptal edilmiş. " +
                                  std::string(o::kOnlineQueryMomentText) + " " + std::string(o::kKeyCompromiseText));
  // Not a passed signature: the online sentence joins the existing text.
  const o::SignerNote other =
      o::online_signer_note({v::Indication::Indeterminate, v::SubIndication::NoPoe, "Kanıt yok"}, revoked_after(when, false), true);
  // A later revocation does not alter a signature that had not passed. Its text has no closing
  // full stop, so the online sentence is joined with a semicolon.
  EXPECT_EQ(other.indication, v::Indication::Indeterminate);
  EXPECT_EQ(other.text, "Kanıt yok; İptal durumu çevrim içi sorgulandı; iptal tarihi 05.03.2024. " +
                            std::string(o::kOnlineQueryMomentText));
}

}  // namespace
