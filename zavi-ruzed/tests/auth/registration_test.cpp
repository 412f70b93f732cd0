// Registration endpoints against the loopback product server.
#include <gtest/gtest.h>

#include "auth_rig.h"
#include "json/write.h"

using namespace auth_test;

namespace {

// Drives account registration and the phone change that may follow it, checking both the exact
// JSON sent and what the client makes of the answers. The first test runs against the server's own
// model and hands the challenge token from the registration to the phone change. The second
// scripts one answer per row and puts the same table through both operations, because they are
// expected to map answers alike. To keep a row down to one expected text, describe flattens
// tokens, a challenge or an error into a string, with "-" for a missing device token.
std::string describe(const AuthResult<RegisterResult>& out) {
  if (!out) return auth_error_debug(out.error());
  if (auto* t = std::get_if<register_results::Tokens>(&*out)) {
    return "tokens " + t->tokens.access_token + " " + t->tokens.refresh_token + " " + t->tokens.device_token.value_or("-");
  }
  return *dravik_qes_core::json::dump_compact(
      dravik_zozo_derez::auth::challenge_json(std::get<register_results::Challenge>(*out).challenge));
}

}  // namespace

TEST(Registration, AlwaysFiveKeysAndTheModelsChallenge) {
  AuthRig rig;
  // Empty names and an empty phone still travel as empty strings; the body compared below would
  // differ if a blank field were dropped.
  auto out = rig.run(rig.client->register_account("yeni@ornek.com.tr", "Parola-1234", "", "", ""));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(rig.last_body("/api/v2/auth/register"),
            R"({"email":"yeni@ornek.com.tr","password":"Parola-1234","first_name":"","last_name":"","phone":""})");
  const auto& challenge = std::get<register_results::Challenge>(*out).challenge;
  EXPECT_EQ(*dravik_qes_core::json::dump_compact(dravik_zozo_derez::auth::serialize_login_methods(challenge.methods)),
            R"(["phone_otp"])");
  EXPECT_EQ(challenge.expires_at, std::optional<std::string>("2026-12-17T06:00:00Z"));

  auto changed = rig.run(rig.client->change_register_phone(challenge.challenge_token, "05551234500"));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(rig.last_body("/api/v2/auth/register/change-phone"),
            R"({"challenge_token":")" + challenge.challenge_token + R"(","phone":"05551234500"})");

  // The email registered above is used again with a different password and names, so the address
  // alone causes the refusal. The three texts are the debug form, the English message and the
  // sentence for the user.
  auto again = rig.run(rig.client->register_account("yeni@ornek.com.tr", "x", "a", "b", "c"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(forms(again.error()), (ErrorForms{"EmailTaken", "email already registered",
                                              "Bu e-posta adresi zaten kayıtlı. Giriş yapmayı deneyin."}));
  // Registration runs before a session exists, so there is no access token to send.
  for (const auto& r : rig.server.requests()) EXPECT_FALSE(r.headers.count("authorization"));
}

TEST(Registration, Answers) {
  // Expected when the body parses but is not enough for either result. An access token without its
  // refresh token lands here too, although the text says there was none.
  const std::string neither = "Malformed(\"register response had neither challenge_token nor access_token\")";
  struct Row {
    int status;
    std::string body;
    std::string expected;  // "LABEL" stands for the operation's own label
  };
  // A challenge token wins over tokens in the same body, and missing methods become phone_otp.
  // Codes match by exact case, so password_too_short stays Http(400). RESEND_TOO_SOON needs a
  // whole number of seconds that fits 64 unsigned bits: 18446744073709551615 is kept, while one
  // more, 7.5 or -1 turns the answer into SmsRateLimited. A weak-password message is passed on
  // with its blanks untouched.
  const Row rows[] = {
      {200, R"({"challenge_token":"c","masked_phone":"*67","expires_at":"T"})",
       R"({"challenge_token":"c","masked_phone":"*67","methods":["phone_otp"],"passkey_only":false,"expires_at":"T"})"},
      {200, R"({"challenge_token":"c","access_token":"a","refresh_token":"r"})",
       R"({"challenge_token":"c","masked_phone":null,"methods":["phone_otp"],"passkey_only":false,"expires_at":null})"},
      {200, R"({"access_token":"a","refresh_token":"r","setup_required":true,"purpose":"register"})", "tokens a r -"},
      {200, R"({"access_token":"a"})", neither},
      {200, "{}", neither},
      {200, R"({"access_token":"a","refresh_token":"r","purpose":7})", "Malformed(\"LABEL\")"},
      {200, R"({"access_token":"a","refresh_token":"r","setup_required":"no"})", "Malformed(\"LABEL\")"},
      {200, "<html>", "Malformed(\"LABEL\")"},
      {409, R"({"error":"EMAIL_ALREADY_EXISTS"})", "EmailTaken"},
      {409, R"({"code":"PHONE_ALREADY_VERIFIED"})", "PhoneTaken"},
      {400, R"({"error":"PASSWORD_TOO_WEAK","message":"  "})", "WeakPassword(\"  \")"},
      {400, R"({"error":"PASSWORD_TOO_SHORT","message":" En az 10 karakter "})", "WeakPassword(\" En az 10 karakter \")"},
      {400, R"({"error":"password_too_short"})", "Http(400)"},
      {401, R"({"error":"INVALID_PHONE"})", "InvalidPhone"},
      {401, "", "Http(401)"},
      {403, "", "SessionExpired"},
      {429, R"({"error":"RESEND_TOO_SOON","retry_after_seconds":-1})", "SmsRateLimited"},
      {429, R"({"error":"RESEND_TOO_SOON","retry_after_seconds":7.5})", "SmsRateLimited"},
      {429, R"({"error":"RESEND_TOO_SOON","retry_after_seconds":18446744073709551616})", "SmsRateLimited"},
      {429, R"({"error":"RESEND_TOO_SOON","retry_after_seconds":18446744073709551615})",
       "ResendTooSoon { retry_after_seconds: Some(18446744073709551615) }"},
      {429, R"({"code":"SMS_RATE_LIMIT","error":"SMS_RATE_LIMIT"})", "SmsRateLimited"},
      {400, R"({"code":"SMS_RATE_LIMIT","error":"SMS_RATE_LIMIT"})", "Http(400)"},
  };
  AuthRig rig;
  for (bool change : {false, true}) {
    const std::string label = change ? "change-phone body" : "register body";
    const std::string path = change ? "/api/v2/auth/register/change-phone" : "/api/v2/auth/register";
    for (const auto& row : rows) {
      // The answer is scripted before the call, on the path of the operation under test, so both
      // operations meet the same status and body.
      rig.server.script(path, answer(row.status, row.body));
      auto out = change ? rig.run(rig.client->change_register_phone("c", "0555"))
                        : rig.run(rig.client->register_account("e", "p", "f", "l", "0555"));
      std::string expected = row.expected;
      // The 5 is the length of "LABEL". For the phone change, Malformed("LABEL") becomes
      // Malformed("change-phone body"); rows without the word are left as they are.
      if (auto at = expected.find("LABEL"); at != std::string::npos) expected.replace(at, 5, label);
      EXPECT_EQ(describe(out), expected) << path << " " << row.status << " " << row.body;
    }
  }
}
