// Second-factor endpoints against the loopback product server.
#include <gtest/gtest.h>

#include "auth_rig.h"

using namespace auth_test;

namespace {

// Covers the two operations that follow a login challenge: having a code sent again, and trading a
// code for a token pair. The first test walks the whole path against the server's model: the
// challenge token from the login feeds both operations, and the issued access token then reads the
// profile. The other two script one answer per Row, flatten the outcome to a string and compare it
// with the expected text. The operations read statuses differently: a bare 410 stays Http(410) for
// a resend but becomes SessionExpired for a verification.
struct Row {
  int status;
  std::string body;
  std::string expected;
};

}  // namespace

TEST(SecondFactor, LoginChallengeResendAndVerify) {
  AuthRig rig;
  // Listing methods makes the model answer the login with a challenge instead of tokens. The code
  // is fixed here so that the test can send both right and wrong values.
  rig.server.add_account({.email = "a@b.c", .password = "p", .methods = {"phone_otp", "totp"}, .code = "246810"});
  // The last argument asks to remember the device. The verification has no such argument, so the
  // server must carry the wish along with the challenge.
  auto login = rig.run(rig.client->login("a@b.c", "p", std::nullopt, true));
  ASSERT_TRUE(login.has_value());
  const auto challenge = std::get<login_results::Challenge>(*login).challenge;

  auto resent = rig.run(rig.client->init_second_factor(challenge.challenge_token, "phone_otp"));
  ASSERT_TRUE(resent.has_value());
  EXPECT_EQ(resent->retry_after_seconds, std::optional<std::uint64_t>(60));
  EXPECT_EQ(rig.last_body("/api/v2/auth/2fa/init"),
            R"({"challenge_token":")" + challenge.challenge_token + R"(","method":"phone_otp"})");

  // Two failed attempts come before the right code on the same challenge token, so a failure must
  // not use the challenge up.
  auto wrong = rig.run(rig.client->verify_second_factor(challenge.challenge_token, "totp", "000000"));
  EXPECT_EQ(forms(wrong.error()), (ErrorForms{"VerificationFailed", "verification failed", kNotVerified}));
  auto pair = rig.run(rig.client->verify_second_factor(challenge.challenge_token, "totp", " 246810"));
  EXPECT_FALSE(pair.has_value()) << "the code is sent unchanged, blanks included";
  pair = rig.run(rig.client->verify_second_factor(challenge.challenge_token, "totp", "246810"));
  ASSERT_TRUE(pair.has_value());
  EXPECT_TRUE(pair->device_token.has_value()) << "the login asked to remember the device";
  EXPECT_EQ(rig.last_body("/api/v2/auth/2fa/verify"),
            R"({"challenge_token":")" + challenge.challenge_token + R"(","method":"totp","otp":"246810"})");
  // Neither endpoint carries an access token.
  for (const auto& r : rig.server.requests()) EXPECT_FALSE(r.headers.count("authorization"));
  // The new session's profile reads with the issued access token.
  EXPECT_EQ(rig.run(rig.client->me(pair->access_token))->email, "a@b.c");
}

TEST(SecondFactor, ResendAnswers) {
  // For a 429, SMS_RATE_LIMIT under either error or code gives SmsRateLimited, even with seconds
  // beside it. Other 429 answers become ResendTooSoon, with the seconds if they can be read: the
  // lowercase code keeps its 45, while -5 gives None. A body with both error and code counts as
  // having no code. The same -5 in a 200 makes the whole body malformed, and a 401 ignores the
  // code.
  const Row rows[] = {
      {200, "{}", "- -"},
      {200, R"({"masked_phone":"*67","retry_after_seconds":30,"x":[1]})", "*67 30"},
      {200, R"({"masked_phone":5})", "Malformed(\"2fa/init body\")"},
      {200, R"({"retry_after_seconds":-5})", "Malformed(\"2fa/init body\")"},
      {429, R"({"error":"SMS_RATE_LIMIT","retry_after_seconds":30})", "SmsRateLimited"},
      {429, R"({"code":"SMS_RATE_LIMIT"})", "SmsRateLimited"},
      {429, R"({"error":"RESEND_TOO_SOON","retry_after_seconds":45})", "ResendTooSoon { retry_after_seconds: Some(45) }"},
      {429, R"({"error":"sms_rate_limit","retry_after_seconds":45})", "ResendTooSoon { retry_after_seconds: Some(45) }"},
      {429, R"({"error":"SMS_RATE_LIMIT","code":"SMS_RATE_LIMIT"})", "ResendTooSoon { retry_after_seconds: None }"},
      {429, "<html>", "ResendTooSoon { retry_after_seconds: None }"},
      {429, "", "ResendTooSoon { retry_after_seconds: None }"},
      {429, R"({"retry_after_seconds":-5})", "ResendTooSoon { retry_after_seconds: None }"},
      {429, "{}", "ResendTooSoon { retry_after_seconds: None }"},
      {401, R"({"error":"SMS_RATE_LIMIT"})", "Http(401)"},
      {400, "", "Http(400)"},
      {410, "", "Http(410)"},
      {423, "", "Http(423)"},
  };
  AuthRig rig;
  for (const auto& row : rows) {
    rig.server.script("/api/v2/auth/2fa/init", answer(row.status, row.body));
    auto out = rig.run(rig.client->init_second_factor("c", "phone_otp"));
    // Missing values print as "-", so an empty object reads "- -". The inner conditional needs its
    // parentheses because + binds more tightly than the question mark.
    std::string got = out ? out->masked_phone.value_or("-") + " " +
                                (out->retry_after_seconds ? std::to_string(*out->retry_after_seconds) : "-")
                          : auth_error_debug(out.error());
    EXPECT_EQ(got, row.expected) << row.status << " " << row.body;
  }
}

TEST(SecondFactor, VerifyAnswers) {
  // Only 410 and 423 have meanings of their own among these failures; the other statuses become
  // VerificationFailed, and the rate-limit code in the 429 body changes nothing. A 200 without a
  // refresh token is Malformed instead, since the server did accept the code.
  const Row rows[] = {
      {200, R"({"access_token":"a","refresh_token":"r"})", "a r -"},
      {200, R"({"access_token":"a","refresh_token":"r","device_token":null})", "a r -"},
      {200, R"({"access_token":"a","refresh_token":"r","device_token":"d"})", "a r d"},
      {200, R"({"access_token":"a"})", "Malformed(\"2fa/verify body\")"},
      {401, "", "VerificationFailed"},
      {403, "", "VerificationFailed"},
      {429, R"({"error":"SMS_RATE_LIMIT"})", "VerificationFailed"},
      {500, "", "VerificationFailed"},
      {400, "", "VerificationFailed"},
      {410, "", "SessionExpired"},
      {423, "", "TooManyAttempts"},
  };
  AuthRig rig;
  for (const auto& row : rows) {
    rig.server.script("/api/v2/auth/2fa/verify", answer(row.status, row.body));
    auto out = rig.run(rig.client->verify_second_factor("c", "phone_otp", "1"));
    // An absent device token and a null one both print as "-", so the first two rows expect the
    // same text.
    std::string got = out ? out->access_token + " " + out->refresh_token + " " + out->device_token.value_or("-")
                          : auth_error_debug(out.error());
    EXPECT_EQ(got, row.expected) << row.status << " " << row.body;
  }
}
