// The signature timestamp from a time-stamping authority of the user's choice: one RFC 3161 exchange over
// HTTP or verified TLS, judged by the reply checks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "tsa/direct_address.h"
#include "tsa/proxy_exchange.h"
#include "tsa/tsa_failure.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::tsa {

inline constexpr std::chrono::milliseconds kDirectTimeout{20000};

// Where and how to ask: the address as the user or the preset gave it, the credential stored for it, and,
// for a test authority, the CA file that replaces the system store.
struct DirectTarget {
  std::string address;
  std::optional<CredWire> credential;
  std::optional<std::string> ca_file;
};

// The authority's TimeStampResp for the SHA-256 of `data`, exactly as received, after the status, reply and
// nonce checks; or the failure with its code and Turkish text. One client per call, 20 s for the whole
// request, no user agent of its own, no redirect followed. The credential goes only over https.
// Blocks: run it on the blocking pool.
std::expected<Der, TsaFailure> tsa_direct_timestamp_blocking(const DirectTarget& target,
                                                             std::span<const std::uint8_t> data);

// The same as a task of the runtime: the exchange runs as a blocking job.
asio::awaitable<std::expected<Der, TsaFailure>> tsa_direct_timestamp(runtime::Runtime& rt, DirectTarget target,
                                                                     std::vector<std::uint8_t> data);

}  // namespace dravik_zozo_derez::tsa
