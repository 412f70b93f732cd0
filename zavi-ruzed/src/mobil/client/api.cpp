/*
 * Binds the arguments of an operation into a callable that takes only an access token and hands it
 * to with_token_refresh, which supplies the token and may run the callable a second time. The
 * endpoint functions behind the callables send the request and read the answer. Giving up a
 * session goes round that path and calls mobile_abandon directly.
 */
#include "mobil/client/api.h"

#include <utility>

namespace dravik_zozo_derez::mobil {

// Each call is a plain function that starts the endpoint coroutine with its arguments copied in, so no
// coroutine depends on a closure's lifetime.
asio::awaitable<MobilResult<MobilOptionsInfo>> MobilClientApi::options() {
  // The local copy keeps the client alive while this coroutine is suspended, even if the API
  // object goes away, since with_token_refresh holds only a reference.
  auto client = client_;
  MobilCall<MobilOptionsInfo> call = [client](std::string token) { return mobile_options(*client, std::move(token)); };
  co_return co_await with_token_refresh<MobilOptionsInfo>(*client, std::move(call));
}

asio::awaitable<MobilResult<MobilPrepared>> MobilClientApi::prepare(MobilOperator op) {
  auto client = client_;
  MobilCall<MobilPrepared> call = [client, op](std::string token) {
    return mobile_prepare(*client, op, std::move(token));
  };
  co_return co_await with_token_refresh<MobilPrepared>(*client, std::move(call));
}

asio::awaitable<MobilResult<MobilSignStarted>> MobilClientApi::sign(std::string prepare_token,
                                                                    std::array<std::uint8_t, 32> digest) {
  auto client = client_;
  // The captures are copied into the endpoint call, not moved, so a second run after a renewal
  // sends the same prepare_token and digest.
  MobilCall<MobilSignStarted> call = [client, prepare_token, digest](std::string token) {
    return mobile_sign(*client, prepare_token, digest, std::move(token));
  };
  co_return co_await with_token_refresh<MobilSignStarted>(*client, std::move(call));
}

asio::awaitable<MobilResult<MobilSessionState>> MobilClientApi::session_status(std::string session_id) {
  // The id is later joined to the URL path as it stands.
  if (!session_id_valid(session_id)) co_return std::unexpected(mobile_malformed_error());
  auto client = client_;
  MobilCall<MobilSessionState> call = [client, session_id](std::string token) {
    return mobile_session_status(*client, session_id, std::move(token));
  };
  co_return co_await with_token_refresh<MobilSessionState>(*client, std::move(call));
}

asio::awaitable<void> MobilClientApi::abandon(std::string session_id) {
  auto client = client_;
  co_await mobile_abandon(*client, std::move(session_id));
}

}  // namespace dravik_zozo_derez::mobil
