/*
 * Gets the timestamp for one file of a bulk run, either through the proxy with a session token or
 * directly from an authority, and supplies the anchors and CRLs that go with that choice. Both
 * routes reduce a failure to a log line and an empty result. tsa_bulk_crls() works on the reply
 * obtained earlier and must be given the same choice, since tsa_bulk_anchors() derives the anchors
 * from it.
 */
#include "tsa/bulk_timestamp.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "logging/log.h"
#include "pades/tsa.h"
#include "runtime/runtime.h"
#include "trust/anchors.h"
#include "trust_store/extra_roots.h"
#include "tsa/crl_collection.h"

namespace dravik_zozo_derez::tsa {

namespace pades = dravik_qes_core::pades;

asio::awaitable<std::optional<Der>> tsa_bulk_proxy_timestamp(runtime::Runtime& rt, bulk::ProxyTokenSource& tokens,
                                                             ProxyEndpoint endpoint, std::vector<std::uint8_t> data) {
  std::optional<std::string> token = co_await tokens.current_access_token();
  if (!token) token = co_await tokens.refreshed_access_token();
  // This value stands when neither token call yields a token, so that case is logged like a
  // refused one.
  std::expected<Der, TsaFailure> outcome = std::unexpected(TsaFailure{"TSA_UNAUTHORIZED", "Oturum doğrulanamadı."});
  if (token) {
    // `data` is not moved here because the second attempt needs it again.
    outcome = co_await tsa_proxy_fetch(rt, endpoint, *token, data);
    // Only a refused token leads to a retry, and only once: if the refreshed token is refused as
    // well, that failure is final. Other failures would not be cured by a new token.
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

// `choice` and `rt` are held by reference across the waits, so the caller must keep them, and the
// token source behind the proxy choice, alive until the coroutine ends.
asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(runtime::Runtime& rt, const BulkTimestampChoice& choice,
                                                       std::vector<std::uint8_t> data) {
  if (const auto* proxy = std::get_if<BulkTimestampChoice::Proxy>(&choice.v)) {
    co_return co_await tsa_bulk_proxy_timestamp(rt, *proxy->tokens, proxy->endpoint, std::move(data));
  }
  auto outcome = co_await tsa_direct_timestamp(rt, std::get<DirectTarget>(choice.v), std::move(data));
  if (!outcome) {
    dravik_qes_core::logging::warn(kBulkLogTarget, "bulk B-T direct timestamp failed: {}", outcome.error().code);
    co_return std::nullopt;
  }
  co_return std::move(*outcome);
}

std::vector<Der> tsa_bulk_anchors(const BulkTimestampChoice& choice) {
  // The proxy route is checked against its own anchor set; user-approved roots count only for a
  // directly addressed authority.
  if (std::holds_alternative<BulkTimestampChoice::Proxy>(choice.v)) return dravik_qes_core::trust::kamusm_anchor_set();
  std::vector<Der> anchors = dravik_qes_core::trust::timestamp_anchor_set();
  for (auto& root : trust_store::approved_extra_root_ders()) anchors.push_back(std::move(root));
  return anchors;
}

asio::awaitable<std::vector<Der>> tsa_bulk_crls(runtime::Runtime& rt, const BulkTimestampChoice& choice,
                                                std::vector<std::uint8_t> reply, std::vector<std::uint8_t> signature_value) {
  std::vector<Der> anchors = tsa_bulk_anchors(choice);
  auto token = pades::parse_tsr(reply);
  if (!token) co_return std::vector<Der>{};
  std::array<std::uint8_t, 32> imprint{};
  unsigned int len = 0;
  // The timestamp covers the signature value, so the token is checked against the SHA-256 of
  // exactly those bytes; the 32-byte array matches that digest's size.
  if (EVP_Digest(signature_value.data(), signature_value.size(), imprint.data(), &len, EVP_sha256(), nullptr) != 1) {
    co_return std::vector<Der>{};
  }
  // The job owns everything it uses, as it runs elsewhere while this coroutine is suspended. It is
  // mutable so that it can move the anchors out, which makes it good for a single run.
  auto job = [token = std::move(*token), imprint, anchors = std::move(anchors)]() mutable {
    return tsa_verify_with_crl(token, imprint, std::optional<std::vector<Der>>(std::move(anchors)));
  };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  // An empty list also stands for an unparsable reply or a failed digest, so callers cannot read
  // it as proof that no CRL exists.
  if (!outcome) co_return std::vector<Der>{};
  co_return std::move(*outcome);
}

}  // namespace dravik_zozo_derez::tsa
