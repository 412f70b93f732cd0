#include "tsa/bulk_timestamp.h"

#include "logging/log.h"

namespace dravik_zozo_derez::tsa {

asio::awaitable<std::optional<Der>> tsa_bulk_proxy_timestamp(runtime::Runtime& rt, bulk::ProxyTokenSource& tokens,
                                                             ProxyEndpoint endpoint, std::vector<std::uint8_t> data) {
  std::optional<std::string> token = co_await tokens.current_access_token();
  if (!token) token = co_await tokens.refreshed_access_token();
  std::expected<Der, TsaFailure> outcome = std::unexpected(TsaFailure{"TSA_UNAUTHORIZED", "Oturum doğrulanamadı."});
  if (token) {
    outcome = co_await tsa_proxy_fetch(rt, endpoint, *token, data);
    if (!outcome && outcome.error().code == "TSA_UNAUTHORIZED") {
      if (auto fresh = co_await tokens.refreshed_access_token()) {
        dravik_qes_core::logging::info(kProxyLogTarget,
                                       "B-T proxy: access token reddedildi — oturum tazelendi, bir kez yeniden deneniyor");
        outcome = co_await tsa_proxy_fetch(rt, endpoint, *fresh, data);
        std::fill(fresh->begin(), fresh->end(), '\0');
      }
    }
    std::fill(token->begin(), token->end(), '\0');
  }
  if (!outcome) {
    dravik_qes_core::logging::warn(kBulkLogTarget, "bulk B-T timestamp failed: {}", outcome.error().code);
    co_return std::nullopt;
  }
  co_return std::move(*outcome);
}

}  // namespace dravik_zozo_derez::tsa
