/*
 * Asks the token worker for the card's flags and turns the reply into an answer for the run. Flags
 * go through pin_gate_of_flags; a failure is split into a missing card and an unreadable state,
 * and the second kind is logged and audited before consent is considered. With consent, skip_ is
 * set and outlives the call, so later calls return before sending a request.
 */
#include "bulk/pin_reread.h"

#include "audit/audit_log.h"
#include "bulk/pin_gate.h"
#include "bulk/token_flags_reply.h"
#include "logging/log.h"
#include "pkcs11/token_worker_error.h"

namespace dravik_zozo_derez::bulk {

std::uint8_t pin_reread_byte(const PinRereadAnswer& answer) {
  switch (answer.kind) {
    case PinRereadAnswer::Kind::Read: return static_cast<std::uint8_t>(answer.gate);
    case PinRereadAnswer::Kind::Skipped: return 0;
    // Both share byte 255, so a caller that must tell a missing card from an unreadable state has
    // to look at the kind.
    case PinRereadAnswer::Kind::Nothing:
    case PinRereadAnswer::Kind::Gone: return kPinRereadUnavailable;
  }
  return kPinRereadUnavailable;
}

PinRereadContext::PinRereadContext(runtime::Runtime& rt, dravik_qes_core::worker::TokenSender worker,
                                   std::string cert_thumbprint, bool confirm)
    : rt_(rt), worker_(std::move(worker)), cert_thumbprint_(std::move(cert_thumbprint)), confirm_(confirm) {}

asio::awaitable<PinRereadAnswer> PinRereadContext::reread_pin_gate() {
  if (skip_.load()) co_return PinRereadAnswer{PinRereadAnswer::Kind::Skipped};
  auto reply = co_await request_token_flags(rt_, worker_, cert_thumbprint_);
  if (reply) co_return PinRereadAnswer{PinRereadAnswer::Kind::Read, pin_gate_of_flags(reply->flags)};
  namespace p11 = dravik_qes_core::pkcs11;
  // Tested before confirm_, which would otherwise turn a missing card into Skipped.
  if (reply.error().is<p11::TokenWorkerError::NoTokenPresent>() ||
      reply.error().is<p11::TokenWorkerError::NoTokenPresentArch>()) {
    // A card pulled out: the run stops on that, and no consent to an unread counter may let it go on.
    dravik_qes_core::logging::warn(kPinRereadLogTarget, "bulk defensive PIN re-read: the card is gone");
    co_return PinRereadAnswer{PinRereadAnswer::Kind::Gone};
  }

  dravik_qes_core::logging::warn(kPinRereadLogTarget, "bulk defensive PIN re-read unavailable: {}",
                                 dravik_qes_core::pkcs11::token_worker_error_text(reply.error()));
  namespace audit = dravik_qes_core::audit;
  // Recorded with or without consent. The detailed cause goes to the log, the fixed code to the
  // audit record.
  audit::AuditEvent event{.action = audit::AuditAction::SignPdf};
  event.success = false;
  event.error = "PIN_LOCKOUT_PRECHECK_UNAVAILABLE";
  event.cert_thumbprint = cert_thumbprint_;
  audit::audit_record(event);
  if (confirm_) {
    skip_.exchange(true);
    co_return PinRereadAnswer{PinRereadAnswer::Kind::Skipped};
  }
  co_return PinRereadAnswer{PinRereadAnswer::Kind::Nothing};
}

std::shared_ptr<PinRereadContext> pin_reread(runtime::Runtime& rt, dravik_qes_core::worker::TokenSender worker,
                                             std::string cert_thumbprint, bool confirm) {
  return std::make_shared<PinRereadContext>(rt, std::move(worker), std::move(cert_thumbprint), confirm);
}

}  // namespace dravik_zozo_derez::bulk
