// The defensive PIN re-read of a bulk run: the card's PIN gate read again before a document, and what an
// unreadable state means for the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "bulk/orchestrator/pin_notice.h"
#include "worker/token_request.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::bulk {

inline constexpr std::uint8_t kPinRereadUnavailable = 255;
inline constexpr std::string_view kPinRereadLogTarget = "dravik_zozo_derez::commands::bulk";

// The byte a re-read stands for: 0 to 3 for a gate read from the card, 0 when the re-read was skipped (an
// unreadable state passed over earlier), 255 when the state could not be read and may not be passed over.
std::uint8_t pin_reread_byte(const PinRereadAnswer& answer);

// PinRereadContext: built once per run from the worker, the run's certificate and the request's
// confirm_pin_precheck_unavailable; shared by the run until it ends.
class PinRereadContext final : public PinRereader {
 public:
  PinRereadContext(runtime::Runtime& rt, dravik_qes_core::worker::TokenSender worker, std::string cert_thumbprint,
                   bool confirm);

  // After a pass-over: Skipped at once, nothing sent. Otherwise one token-flags request: Read with the gate of
  // the flags; no flags: one warning "bulk defensive PIN re-read unavailable: …" and one audit record
  // PIN_LOCKOUT_PRECHECK_UNAVAILABLE, then Skipped (and every later call skipped) when confirmed, else Nothing
  // (byte 255), and the next call asks again.
  asio::awaitable<PinRereadAnswer> reread_pin_gate() override;

  bool skipping() const { return skip_.load(); }

 private:
  runtime::Runtime& rt_;
  dravik_qes_core::worker::TokenSender worker_;
  const std::string cert_thumbprint_;
  const bool confirm_;
  std::atomic<bool> skip_{false};
};

// pin_reread: the shared callback of one run.
std::shared_ptr<PinRereadContext> pin_reread(runtime::Runtime& rt, dravik_qes_core::worker::TokenSender worker,
                                             std::string cert_thumbprint, bool confirm);

}  // namespace dravik_zozo_derez::bulk
