// Step-up endpoints against the loopback product server.
#include <gtest/gtest.h>

#include "auth_rig.h"

using namespace auth_test;

// Covers step-up, where a signed-in user asks for a code and trades it for a step-up token. Unlike
// login and the second factor, both operations send the access token as a Bearer header. One test
// makes the round trip on the server's model, and two tables script the answers. A recognised code
// in the body outranks the HTTP status, so several rows expect a different number from the one the
// server sent.
TEST(StepUp, ModelRoundTrip) {
  AuthRig rig;
  rig.server.add_account({.email = "a@b.c", .password = "p", .code = "654321"});
  // The access token is issued directly. A login would add a request without a Bearer header, and
  // the check at the end of the test covers every request seen.
  const std::string token = rig.server.issue_access_token("a@b.c");
  auto init = rig.run(rig.client->start_step_up(token, "phone_otp"));
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->method, "phone_otp");
  EXPECT_TRUE(init->masked_phone.has_value());
  EXPECT_EQ(rig.last_body("/api/v2/auth/step-up/init"), R"({"method":"phone_otp"})");
  // A wrong code must leave the step-up open, since the right one is sent next without a new
  // start.
  auto wrong = rig.run(rig.client->verify_step_up(token, "phone_otp", "000000"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(forms(wrong.error()),
            (ErrorForms{"StepUpInvalid", "step-up invalid", "Doğrulama kodu geçersiz veya süresi dolmuş."}));
  auto ok = rig.run(rig.client->verify_step_up(token, "phone_otp", "654321"));
  ASSERT_TRUE(ok.has_value());
  // The model makes up the token, so the test can only ask that there is one.
  EXPECT_FALSE(ok->empty());
  EXPECT_EQ(rig.last_body("/api/v2/auth/step-up/verify"), R"({"method":"phone_otp","code":"654321"})");
  // at() throws when the header is missing, so a request without it fails the test as surely as
  // one with another token.
  for (const auto& r : rig.server.requests()) EXPECT_EQ(r.headers.at("authorization"), "Bearer " + token);
}

TEST(StepUp, StartAnswers) {
  struct Row {
    int status;
    std::string body;
    std::string expected;
  };
  // The code decides first: PHONE_NOT_SET gives Http(404) whether it came with 400 or 401, and
  // UNKNOWN_METHOD turns a 422 into Http(400). Codes match by exact case, so phone_not_set falls
  // back to its 401, which means SessionExpired. A body with both error and code counts as having
  // neither, which leaves Http(429).
  const Row rows[] = {
      {200, R"({"method":"phone_otp"})", "phone_otp -"},
      {200, R"({"method":"totp","masked_phone":null,"x":1})", "totp -"},
      {200, R"({"method":"phone_otp","masked_phone":"*67"})", "phone_otp *67"},
      {200, R"({"masked_phone":"*67"})", "Malformed(\"step-up/init body\")"},
      {200, R"({"method":null})", "Malformed(\"step-up/init body\")"},
      {429, R"({"error":"SMS_RATE_LIMIT","retry_after_seconds":60})", "StepUpResendTooSoon { retry_after_seconds: Some(60) }"},
      {429, R"({"code":"RESEND_TOO_SOON"})", "StepUpResendTooSoon { retry_after_seconds: None }"},
      {400, R"({"error":"PHONE_NOT_SET"})", "Http(404)"},
      {401, R"({"error":"PHONE_NOT_SET"})", "Http(404)"},
      {422, R"({"error":"UNKNOWN_METHOD"})", "Http(400)"},
      {503, R"({"error":"WEBAUTHN_CONFIG_MISSING"})", "Http(500)"},
      {400, R"({"error":"PASSKEY_PLANNED_PLAN_3"})", "Http(501)"},
      {401, "", "SessionExpired"},
      {401, R"({"error":"phone_not_set"})", "SessionExpired"},
      {429, R"({"error":"SMS_RATE_LIMIT","code":"SMS_RATE_LIMIT"})", "Http(429)"},
      {500, "<html>", "Http(500)"},
  };
  AuthRig rig;
  for (const auto& row : rows) {
    rig.server.script("/api/v2/auth/step-up/init", answer(row.status, row.body));
    auto out = rig.run(rig.client->start_step_up("tok", "phone_otp"));
    // The call asks for phone_otp in every row, but the method printed is the one in the answer,
    // as the totp row shows.
    EXPECT_EQ(out ? out->method + " " + out->masked_phone.value_or("-") : auth_error_debug(out.error()), row.expected)
        << row.status << " " << row.body;
  }
}

TEST(StepUp, VerifyAnswers) {
  struct Row {
    int status;
    std::string body;
    std::string expected;
  };
  // A recognised code can also keep a status from its usual meaning: a bare 401 is SessionExpired,
  // but with REPLAY it stays Http(401). In the same way a bare 410 is VerificationFailed and a
  // bare 423 TooManyAttempts, while MISSING_PARAMS and UNKNOWN_METHOD keep the number. The
  // lowercase invalid_code is not recognised, so its status decides.
  const Row rows[] = {
      {200, R"({"step_up_token":"su-1"})", "su-1"},
      {200, R"({"step_up_token":null})", "Malformed(\"step-up/verify body\")"},
      {200, "{}", "Malformed(\"step-up/verify body\")"},
      {400, R"({"error":"OTP_EXPIRED"})", "VerificationFailed"},
      {400, R"({"error":"INVALID_CODE"})", "StepUpInvalid"},
      {400, R"({"error":"invalid_code"})", "Http(400)"},
      {401, R"({"error":"invalid_code"})", "SessionExpired"},
      {400, R"({"error":"TOO_MANY_ATTEMPTS"})", "TooManyAttempts"},
      {401, R"({"error":"REPLAY"})", "Http(401)"},
      {410, R"({"error":"MISSING_PARAMS"})", "Http(410)"},
      {423, R"({"error":"UNKNOWN_METHOD"})", "Http(423)"},
      {400, R"({"error":"NO_TOTP_FACTOR"})", "Http(400)"},
      {403, R"({"error":"VERIFICATION_FAILED"})", "Http(403)"},
      {401, "", "SessionExpired"},
      {410, "", "VerificationFailed"},
      {423, "", "TooManyAttempts"},
      {500, "", "Http(500)"},
  };
  AuthRig rig;
  for (const auto& row : rows) {
    rig.server.script("/api/v2/auth/step-up/verify", answer(row.status, row.body));
    auto out = rig.run(rig.client->verify_step_up("tok", "totp", "1"));
    EXPECT_EQ(out ? *out : auth_error_debug(out.error()), row.expected) << row.status << " " << row.body;
  }
}
