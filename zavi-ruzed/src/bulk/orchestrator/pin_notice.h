// pin_gate_after_failure: after a PIN failure ends a bulk run, the page is told the card's current PIN gate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "bulk/error_codes.h"
#include "bulk/pin_gate.h"
#include "bulk/progress.h"

namespace dravik_zozo_derez::bulk {

// What a fresh read of the PIN state found. `Skipped` is an answer given
// without asking the card (the re-reader was stopped): the state is unknown
// and must not be shown as "ok". `Gone`: the card is not there any more, which
// is no unread PIN counter.
struct PinRereadAnswer {
  enum class Kind : std::uint8_t { Nothing, Skipped, Read, Gone };
  Kind kind = Kind::Nothing;
  PinGate gate = PinGate::Ok;  // meaningful for Read only
};

// The run's defensive re-reader of the PIN state.
class PinRereader {
 public:
  virtual ~PinRereader() = default;
  virtual asio::awaitable<PinRereadAnswer> reread_pin_gate() = 0;
};

// For PIN_HATASI, TOKEN_KILITLI and SON_DENEME_ONAY_GEREKLI only: one pin_gate
// event from the known flags; without flags, from one re-read when a re-reader
// is given and it read the card. Nothing otherwise.
asio::awaitable<void> pin_gate_after_failure(std::optional<std::uint64_t> known_flags, BulkProgressSink& progress,
                                             BulkErrorCode code, std::shared_ptr<PinRereader> reread);

}  // namespace dravik_zozo_derez::bulk
