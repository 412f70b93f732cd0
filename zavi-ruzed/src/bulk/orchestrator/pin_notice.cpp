/*
 * Turns one of three PIN-related failure codes into at most one pin_gate event, preferring flags
 * the caller already holds to another read of the card.
 */
#include "bulk/orchestrator/pin_notice.h"

namespace dravik_zozo_derez::bulk {

asio::awaitable<void> pin_gate_after_failure(std::optional<std::uint64_t> known_flags, BulkProgressSink& progress,
                                             BulkErrorCode code, std::shared_ptr<PinRereader> reread) {
  switch (code.kind) {
    case BulkErrorKind::PIN_HATASI:
    case BulkErrorKind::TOKEN_KILITLI:
    case BulkErrorKind::SON_DENEME_ONAY_GEREKLI:
      break;
    default:
      co_return;
  }
  if (known_flags) {
    progress.emit(pin_gate_event(pin_gate_of_flags(*known_flags)));
    co_return;
  }
  if (!reread) co_return;
  PinRereadAnswer answer = co_await reread->reread_pin_gate();
  // The gate field defaults to Ok, so emitting it without a real read could report a healthy PIN
  // nobody checked.
  if (answer.kind != PinRereadAnswer::Kind::Read) co_return;
  progress.emit(pin_gate_event(answer.gate));
}

}  // namespace dravik_zozo_derez::bulk
