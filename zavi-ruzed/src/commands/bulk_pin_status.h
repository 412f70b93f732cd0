// bulk_pin_status: the PIN-try gate of the card that holds a chosen certificate, read without a PIN.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "worker/token_request.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::commands {

// No thumbprint (absent or empty): "ok" without asking. Otherwise the gate of the card's token flags;
// NoTokenPresent is "ok" too; any other failure, a gone worker included, gives its Turkish text.
asio::awaitable<std::expected<std::string, std::string>> bulk_pin_status(
    runtime::Runtime& rt, const dravik_qes_core::worker::TokenSender& worker,
    std::optional<std::string> cert_thumbprint);

}  // namespace dravik_zozo_derez::commands
