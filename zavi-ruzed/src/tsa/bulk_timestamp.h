// Signature timestamps of a bulk run through the product's proxy, with one session refresh on a refused token.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "bulk/proxy_token_source.h"
#include "tsa/proxy_exchange.h"

namespace dravik_zozo_derez::tsa {

inline constexpr const char* kBulkLogTarget = "dravik_zozo_derez::commands::bulk";

// The TimeStampResp for `data` from the proxy, or none (the failure's code is
// logged; its Turkish text is dropped). Without a current token a refreshed one
// is asked first; a TSA_UNAUTHORIZED answer asks for one refresh and one more
// request, whose outcome is final. At most two requests and two refreshes.
asio::awaitable<std::optional<Der>> tsa_bulk_proxy_timestamp(runtime::Runtime& rt, bulk::ProxyTokenSource& tokens,
                                                             ProxyEndpoint endpoint, std::vector<std::uint8_t> data);

}  // namespace dravik_zozo_derez::tsa
