/*
 * Turns a certificate thumbprint into the text of a PIN gate by asking the token worker for the
 * card's flags, folding the "nothing to ask" and "no card" cases into the Ok text.
 */
#include "commands/bulk_pin_status.h"

#include "bulk/pin_gate.h"
#include "bulk/token_flags_reply.h"
#include "sign/token_texts.h"

namespace dravik_zozo_derez::commands {

asio::awaitable<std::expected<std::string, std::string>> bulk_pin_status(
    runtime::Runtime& rt, const dravik_qes_core::worker::TokenSender& worker,
    std::optional<std::string> cert_thumbprint) {
  if (!cert_thumbprint || cert_thumbprint->empty()) co_return std::string(bulk::pin_gate_text(bulk::PinGate::Ok));
  auto reply = co_await bulk::request_token_flags(rt, worker, std::move(*cert_thumbprint));
  if (reply) co_return std::string(bulk::pin_gate_text(bulk::pin_gate_of_flags(reply->flags)));
  // This one error becomes a normal answer, so the test must stay ahead of the general error
  // return below.
  if (reply.error().is<dravik_qes_core::pkcs11::TokenWorkerError::NoTokenPresent>()) {
    co_return std::string(bulk::pin_gate_text(bulk::PinGate::Ok));
  }
  co_return std::unexpected(sign::token_error_message(reply.error()));
}

}  // namespace dravik_zozo_derez::commands
