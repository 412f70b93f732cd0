/*
 * Runs one timestamp request with the typed credential and turns its outcome into a result for the
 * page. The request goes through tsa_direct_timestamp, so a failure brings its own code and
 * Turkish text, which are passed on as they are.
 */
#include "tsa/connection_test.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "tsa/direct_exchange.h"

namespace dravik_zozo_derez::tsa {

namespace {

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

asio::awaitable<TsaTestResult> tsa_test_connection(runtime::Runtime& rt, std::string url,
                                                   std::optional<std::string> username,
                                                   std::optional<std::string> password,
                                                   std::optional<std::string> ca_file) {
  DirectTarget target{std::move(url), std::nullopt, std::move(ca_file)};
  // A user name of spaces alone sends no credential, and the password is then ignored. value_or
  // copies the password, so the parameter's own characters can be overwritten on the next line
  // without touching the copy in target.
  if (username && !blank(*username)) target.credential = CredWire{*username, password.value_or("")};
  if (password) std::fill(password->begin(), password->end(), '\0');
  std::vector<std::uint8_t> payload(kTsaTestPayload.begin(), kTsaTestPayload.end());
  // The exchange wipes the credential once it has been sent. Named before the await: g++ 12 copies a
  // co_await operand's temporaries bytewise.
  auto exchange = tsa_direct_timestamp(rt, std::move(target), std::move(payload));
  auto reply = co_await std::move(exchange);
  if (!reply) co_return TsaTestResult{false, std::move(reply.error().message_tr), std::string(reply.error().code)};
  co_return TsaTestResult{true, std::string(kTsaTestOkText), std::nullopt};
}

dravik_qes_core::json::Value tsa_test_result_json(const TsaTestResult& result) {
  dravik_qes_core::json::Value v = dravik_qes_core::json::Value::object();
  v["ok"] = result.ok;
  v["message_tr"] = result.message_tr;
  // The key is written as null on success, so the object has the same three keys in both outcomes.
  v["code"] = result.code ? dravik_qes_core::json::Value(*result.code) : dravik_qes_core::json::Value(nullptr);
  return v;
}

}  // namespace dravik_zozo_derez::tsa
