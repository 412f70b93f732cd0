/*
 * Turns each API operation into one request and its answer into a typed record or an error. Each
 * call builds its path and, where needed, a JSON body, sends them through mobile_send, and passes
 * a received answer to one shared judging step together with the reader for that operation. A
 * failure of the sending itself returns at once and skips that step. The token is a plain argument
 * here; renewing it is the business of the caller.
 */
#include "mobil/client/endpoints.h"

#include <utility>

#include "util/base64.h"

namespace dravik_zozo_derez::mobil {
namespace {

using dravik_qes_core::json::Value;

// Steps 2 to 5 of every call: the status, the record, the checks, and the log line of a refusal.
template <class T, class Reader>
std::expected<T, MobilZozoError> judge(std::string_view op, const MobilAnswer& answer, Reader read) {
  // Only 200 reaches the reader. Any other status, even 204, is treated as an error; a 204 with an
  // empty body gives MOBIL_ZOZO_FAILED.
  std::expected<T, MobilZozoError> out = answer.status != 200
                                             ? std::expected<T, MobilZozoError>(std::unexpected(
                                                   mobile_error_from_status(answer.status, answer.body)))
                                             : read(answer.body);
  // This also logs answers that the reader refused, so a line with http=200 means that the content
  // was rejected and not the status.
  if (!out) mobile_log_rejected(op, answer.status, out.error());
  return out;
}

}  // namespace

// The algorithm name is fixed while the span may have any length, so the caller must pass a
// SHA-256 digest. mobile_sign ensures the 32 bytes through its array type.
Value sign_request_body(const std::string& prepare_token, std::span<const std::uint8_t> digest) {
  Value body = Value::object();
  body["digestAlg"] = "sha256";
  body["digestB64"] = dravik_qes_core::util::base64_encode(digest);
  body["noticeHash"] = notice_hash_hex();
  body["noticeVersion"] = std::string(MOBIL_NOTICE_VERSION);
  body["prepareToken"] = prepare_token;
  return body;
}

// The client is used by reference across the suspension, so the caller must keep it alive until
// the coroutine ends. The token is taken by value and lives in the coroutine's frame.
asio::awaitable<std::expected<MobilOptionsInfo, MobilZozoError>> mobile_options(const MobilZozoClient& client,
                                                                               std::string token) {
  auto answer = co_await mobile_send(client, "/options", std::nullopt, std::move(token));
  if (!answer) co_return std::unexpected(answer.error());
  co_return judge<MobilOptionsInfo>("options", *answer, read_options_answer);
}

asio::awaitable<std::expected<MobilPrepared, MobilZozoError>> mobile_prepare(const MobilZozoClient& client,
                                                                            MobilOperator op, std::string token) {
  Value body = Value::object();
  body["operator"] = std::string(operator_code(op));
  auto answer = co_await mobile_send(client, "/prepare", std::move(body), std::move(token));
  if (!answer) co_return std::unexpected(answer.error());
  co_return judge<MobilPrepared>("prepare", *answer, read_prepare_answer);
}

asio::awaitable<std::expected<MobilSignStarted, MobilZozoError>> mobile_sign(const MobilZozoClient& client,
                                                                            std::string prepare_token,
                                                                            std::array<std::uint8_t, 32> digest,
                                                                            std::string token) {
  Value body = sign_request_body(prepare_token, digest);
  auto answer = co_await mobile_send(client, "/sign", std::move(body), std::move(token));
  // NETWORK or MALFORMED at this point does not tell whether the server has started the signing;
  // unconfirmed_sign_error exists for this case.
  if (!answer) co_return std::unexpected(answer.error());
  co_return judge<MobilSignStarted>("sign", *answer, read_sign_answer);
}

asio::awaitable<std::expected<MobilSessionState, MobilZozoError>> mobile_session_status(
    const MobilZozoClient& client, std::string session_id, std::string token) {
  // The id is appended as given, so its form must be checked beforehand, as
  // MobilClientApi::session_status does. The operation name given to the log is just "sessions",
  // which keeps the id out of the refusal line.
  auto answer = co_await mobile_send(client, "/sessions/" + session_id, std::nullopt, std::move(token));
  if (!answer) co_return std::unexpected(answer.error());
  co_return judge<MobilSessionState>("sessions", *answer, read_session_answer);
}

}  // namespace dravik_zozo_derez::mobil
