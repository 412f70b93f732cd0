// The archive timestamp through the product's proxy: the blocking form of the proxy exchange for the archive worker.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pades/tsa_client_error.h"
#include "tsa/proxy_exchange.h"

namespace dravik_zozo_derez::tsa {

inline constexpr std::chrono::milliseconds kArchiveWait{30000};

// POSTs {"hash": imprint_hex} with the Bearer token to `url` and decodes the
// answer as the proxy exchange does. Each of the two waits (status line, body)
// is limited to 30 s; a body that overruns counts as empty. Failures are
// Transport "archive client: …", "archive proxy: …" or "archive <code>". Blocks:
// never call it on a worker of the runtime. `ca_file` replaces the system trust
// store (test servers only).
std::expected<Der, dravik_qes_core::pades::TsaClientError> tsa_archive_timestamp(
    std::string_view url, std::string_view access_token, std::string_view imprint_hex,
    const std::optional<std::string>& ca_file = std::nullopt, std::chrono::milliseconds wait = kArchiveWait);

}  // namespace dravik_zozo_derez::tsa
