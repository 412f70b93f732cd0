// Signature timestamps of a bulk run, from the product's proxy (with one session refresh on a refused token)
// or from the run's direct authority, and the CRLs of the authority's chain for each token.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "bulk/proxy_token_source.h"
#include "tsa/direct_exchange.h"
#include "tsa/proxy_exchange.h"

namespace dravik_zozo_derez::tsa {

inline constexpr const char* kBulkLogTarget = "dravik_zozo_derez::commands::bulk";

// The timestamp choice of one bulk run.
struct BulkTimestampChoice {
  struct Proxy {
    std::shared_ptr<bulk::ProxyTokenSource> tokens;
    ProxyEndpoint endpoint;
  };
  std::variant<Proxy, DirectTarget> v;
};

// The TimeStampResp for `data` from the proxy, or none (the failure's code is
// logged; its Turkish text is dropped). Without a current token a refreshed one
// is asked first; a TSA_UNAUTHORIZED answer asks for one refresh and one more
// request, whose outcome is final. At most two requests and two refreshes.
asio::awaitable<std::optional<Der>> tsa_bulk_proxy_timestamp(runtime::Runtime& rt, bulk::ProxyTokenSource& tokens,
                                                             ProxyEndpoint endpoint, std::vector<std::uint8_t> data);

// The TimeStampResp for `data` from the run's choice, or none with a warning naming the failure's code.
// A run never falls back from one source to the other.
asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(runtime::Runtime& rt, const BulkTimestampChoice& choice,
                                                       std::vector<std::uint8_t> data);

// The anchors that check a token of the run: the built-in "kamusm-" roots for the proxy; the built-in
// timestamp anchors followed by the user's approved roots for a direct authority.
std::vector<Der> tsa_bulk_anchors(const BulkTimestampChoice& choice);

// The CRLs of the chain of the token in `reply` that covers SHA-256(`signature_value`); empty when the
// reply does not read, the token does not check, or the work fails. The check runs on the blocking pool.
asio::awaitable<std::vector<Der>> tsa_bulk_crls(runtime::Runtime& rt, const BulkTimestampChoice& choice,
                                                std::vector<std::uint8_t> reply, std::vector<std::uint8_t> signature_value);

}  // namespace dravik_zozo_derez::tsa
