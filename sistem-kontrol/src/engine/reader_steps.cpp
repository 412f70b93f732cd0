/*
 * Judges one PC/SC report twice: whether the card service is usable, and whether a reader with a
 * card is attached. The step functions work on the report alone. The bodies take it from the
 * call's shared observations, so both rows describe the same moment.
 */
#include "engine/reader_steps.h"

#include <string>

namespace dravik_sistem_kontrol::engine {

// NoService is a warning and not a failure, so reader_token may still run after it. Error fails
// the row, and the engine then skips reader_token.
StepOutcome reader_service_step(const real::ReaderStatus& status) {
  StepOutcome row;
  switch (status.state) {
    case real::PcscContext::Ok: row = outcome_pass(CheckItemId::ReaderService, "Kart okuyucu servisi çalışıyor."); break;
    case real::PcscContext::NoService:
      row = outcome_warn(CheckItemId::ReaderService, RemedyCode::KartServisiKapali,
                         "Kart okuyucu servisi şu an çalışmıyor. Okuyucu ya da USB token takıldığında kendiliğinden "
                         "başlaması beklenir.");
      break;
    case real::PcscContext::Error:
      row = outcome_fail(CheckItemId::ReaderService, RemedyCode::KartServisiKapali, "Kart okuyucu servisi çalışmıyor.");
      break;
  }
  row.raw = status.message;
  return row;
}

// One card in any reader is enough. Two readers with one card pass with the raw text "okuyucu
// sayısı: 2; kart takılı: 1".
StepOutcome reader_token_step(const real::ReaderStatus& status) {
  const std::size_t listed = status.readers.size();
  std::size_t with_card = 0;
  for (const real::ReaderInfo& r : status.readers) {
    if (r.card_present) ++with_card;
  }
  StepOutcome row;
  if (listed == 0) {
    // run_checks softens this failure to a warning when the cert_readable row passes or warns.
    row = outcome_fail(CheckItemId::ReaderToken, RemedyCode::OkuyucuYok,
                       "Takılı kart okuyucu ya da USB token görünmüyor.");
  } else if (with_card == 0) {
    row = outcome_warn(CheckItemId::ReaderToken, RemedyCode::KartTakiliDegil,
                       "Kart okuyucu görünüyor ama içinde kart yok.");
  } else {
    row = outcome_pass(CheckItemId::ReaderToken, std::to_string(listed) + " okuyucu görünüyor, kart takılı.");
  }
  row.raw = "okuyucu sayısı: " + std::to_string(listed) + "; kart takılı: " + std::to_string(with_card);
  return row;
}

StepOutcome reader_service_body(StepContext& ctx) { return reader_service_step(ctx.seen.reader_status()); }
StepOutcome reader_token_body(StepContext& ctx) { return reader_token_step(ctx.seen.reader_status()); }

}  // namespace dravik_sistem_kontrol::engine
