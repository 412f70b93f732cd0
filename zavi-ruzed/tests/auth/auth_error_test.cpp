// The failure type of the account API: its three forms, the lenient error-body reader and the general code table.
#include <gtest/gtest.h>

#include "auth/client/api_error.h"
#include "auth/client/auth_error.h"
#include "auth_rig.h"

using namespace dravik_zozo_derez::auth::client;
using namespace dravik_zozo_derez::auth::client::auth_errors;
using auth_test::ErrorForms;
using auth_test::forms;

TEST(AuthError, FormsOfEveryVariant) {
  // Shown when the server's own message is empty or nothing but white space. Any other message
  // reaches the user untouched, outer spaces included, as " Çok kısa " shows.
  const std::string weak_default =
      "Şifre yeterince güçlü değil. En az 10 karakter, bir büyük harf, bir küçük harf ve bir rakam kullanın.";
  struct Row {
    AuthError error;
    ErrorForms expected;
  };
  // Several variants share one user text on purpose: a status of 500, a failed verification and a
  // malformed answer all read the same to the user, and only the debug and display forms tell them
  // apart. A wait of 0 seconds is a real value and is printed, while a missing one gives the
  // general "wait briefly" text. The debug form quotes its text and writes a line break as \n, but
  // leaves non-ASCII characters as they are.
  const Row rows[] = {
      {Network{}, {"Network", "network error", auth_test::kUnreachable}},
      {Http{500}, {"Http(500)", "backend returned status 500", auth_test::kNotVerified}},
      {VerificationFailed{}, {"VerificationFailed", "verification failed", auth_test::kNotVerified}},
      {SessionExpired{}, {"SessionExpired", "session expired", auth_test::kSignInAgain}},
      {TooManyAttempts{}, {"TooManyAttempts", "too many attempts", auth_test::kTooMany}},
      {SmsRateLimited{}, {"SmsRateLimited", "sms rate limited", auth_test::kSmsLimit}},
      {ResendTooSoon{42}, {"ResendTooSoon { retry_after_seconds: Some(42) }", "resend too soon",
                           "Yeni kod için 42 saniye bekleyin."}},
      {ResendTooSoon{0}, {"ResendTooSoon { retry_after_seconds: Some(0) }", "resend too soon",
                          "Yeni kod için 0 saniye bekleyin."}},
      {ResendTooSoon{}, {"ResendTooSoon { retry_after_seconds: None }", "resend too soon", auth_test::kWaitBriefly}},
      {Malformed{"me body"}, {"Malformed(\"me body\")", "malformed response: me body", auth_test::kNotVerified}},
      {EmailTaken{}, {"EmailTaken", "email already registered", "Bu e-posta adresi zaten kayıtlı. Giriş yapmayı deneyin."}},
      {PhoneTaken{}, {"PhoneTaken", "phone already registered", "Bu telefon numarası zaten kayıtlı. Giriş yapmayı deneyin."}},
      {InvalidPhone{}, {"InvalidPhone", "invalid phone", "Telefon numarası geçersiz. Örnek: 0555 123 45 67"}},
      {WeakPassword{" Çok kısa "}, {"WeakPassword(\" Çok kısa \")", "weak password", " Çok kısa "}},
      {WeakPassword{"  "}, {"WeakPassword(\"  \")", "weak password", weak_default}},
      {WeakPassword{""}, {"WeakPassword(\"\")", "weak password", weak_default}},
      // No-break space and ideographic space are white space too.
      {WeakPassword{"\xc2\xa0\xe3\x80\x80\n"}, {"WeakPassword(\"\xc2\xa0\xe3\x80\x80\\n\")", "weak password", weak_default}},
      {StepUpRequired{}, {"StepUpRequired", "step-up required", "Süreyi uzatmak için doğrulama kodu gerekir."}},
      {StepUpInvalid{}, {"StepUpInvalid", "step-up invalid", "Doğrulama kodu geçersiz veya süresi dolmuş."}},
      {InvalidSessionDays{}, {"InvalidSessionDays", "invalid session days", "Geçersiz oturum süresi."}},
      {StepUpResendTooSoon{60}, {"StepUpResendTooSoon { retry_after_seconds: Some(60) }", "step-up resend too soon",
                                 "Yeni kod için 60 saniye bekleyin."}},
      {StepUpResendTooSoon{}, {"StepUpResendTooSoon { retry_after_seconds: None }", "step-up resend too soon",
                               auth_test::kWaitBriefly}},
  };
  // The three forms are compared as one value, so a mismatch prints all of them together.
  for (const auto& row : rows) EXPECT_EQ(forms(row.error), row.expected);
}

// Lenient means that unknown fields are skipped and null counts as absent. It does not mean
// partial results: one known field of the wrong type discards the others as well, so a caller
// never acts on half a body.
TEST(AuthError, ErrorBodyIsReadLeniently) {
  struct Row {
    std::string body;
    std::optional<std::string> error;
    std::optional<std::string> message;
    // Unsigned 64-bit: 18446744073709551615 is the largest value that fits, and one more makes the
    // body unreadable. 1e2 is refused too, although it equals 100, because only plain integers
    // count.
    std::optional<std::uint64_t> seconds;
  };
  // "code" and "error" are two spellings of one field, so having both is treated like a duplicate
  // key. The last row nests 100000 arrays: the reader has to give up on it without running out of
  // stack.
  const Row rows[] = {
      {R"({"code":"RESEND_TOO_SOON","retry_after_seconds":42})", "RESEND_TOO_SOON", std::nullopt, 42},
      {R"({"error":"PASSWORD_TOO_SHORT","message":"kısa","extra":[1,{"x":null}]})", "PASSWORD_TOO_SHORT", "kısa", std::nullopt},
      {R"({"error":null,"message":null,"retry_after_seconds":null})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"retry_after_seconds":18446744073709551615})", std::nullopt, std::nullopt, 18446744073709551615ull},
      // Everything below is unreadable as a whole: all fields none.
      {R"({"error":"A","code":"B"})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"error":"A","error":"A"})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"error":"A","retry_after_seconds":-1})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"error":"A","retry_after_seconds":7.5})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"error":"A","retry_after_seconds":1e2})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"error":"A","retry_after_seconds":18446744073709551616})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"error":5})", std::nullopt, std::nullopt, std::nullopt},
      {"<html><body>502 Bad Gateway</body></html>", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {R"(["error"])", std::nullopt, std::nullopt, std::nullopt},
      {"{\"error\":\"\xff\xfe\"}", std::nullopt, std::nullopt, std::nullopt},
      {std::string(100000, '[') + std::string(100000, ']'), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    auto b = parse_auth_api_error_text(row.body);
    // Only the first 80 bytes are printed, since the nested row alone is 200000 characters long.
    EXPECT_EQ(b.error, row.error) << row.body.substr(0, 80);
    EXPECT_EQ(b.message, row.message) << row.body.substr(0, 80);
    EXPECT_EQ(b.retry_after_seconds, row.seconds) << row.body.substr(0, 80);
  }
}

// A known code decides first and the status is only the fallback. With 429, for instance,
// RESEND_TOO_SOON gives ResendTooSoon, while no code at all gives SmsRateLimited.
TEST(AuthError, GeneralCodeTable) {
  auto body = [](std::optional<std::string> code, std::optional<std::string> message = std::nullopt,
                 std::optional<std::uint64_t> seconds = std::nullopt) {
    return ApiErrorBody{std::move(code), std::move(message), seconds};
  };
  struct Row {
    std::uint16_t status;
    ApiErrorBody body;
    // Comparing the debug text checks the variant and what it carries, such as the seconds or the
    // server's message, in one step.
    std::string debug;
  };
  // The password codes pass the server's message on, and a missing one becomes the empty text, for
  // which the default advice is shown. Without a known code, 403 and 410 mean an expired session,
  // 423 too many attempts and 429 the SMS limit; 400, 401 and 500 stay plain Http errors. Note
  // that 401 is therefore not reported as an expired session.
  const Row rows[] = {
      {400, body("SESSION_DONE"), "SessionExpired"},
      {400, body("PINNING_FAIL"), "SessionExpired"},
      {400, body("INVALID_TOKEN"), "SessionExpired"},
      {400, body("INVALID_CHALLENGE_TOKEN"), "SessionExpired"},
      {400, body("SESSION_EXPIRED"), "SessionExpired"},
      {400, body("INVALID_PURPOSE"), "SessionExpired"},
      {400, body("PHONE_REQUIRED"), "InvalidPhone"},
      {422, body("INVALID_PHONE"), "InvalidPhone"},
      {400, body("SMS_RATE_LIMIT"), "SmsRateLimited"},
      {429, body("RESEND_TOO_SOON", std::nullopt, 42), "ResendTooSoon { retry_after_seconds: Some(42) }"},
      {429, body("RESEND_TOO_SOON"), "ResendTooSoon { retry_after_seconds: None }"},
      {400, body("PASSWORD_REQUIRED"), "WeakPassword(\"\")"},
      {400, body("PASSWORD_TOO_SHORT", "En az 10"), "WeakPassword(\"En az 10\")"},
      {400, body("PASSWORD_TOO_WEAK", " x "), "WeakPassword(\" x \")"},
      {400, body("TOO_MANY_ATTEMPTS"), "TooManyAttempts"},
      {409, body("EMAIL_ALREADY_EXISTS"), "EmailTaken"},
      {409, body("PHONE_ALREADY_EXISTS"), "PhoneTaken"},
      {409, body("PHONE_ALREADY_VERIFIED"), "PhoneTaken"},
      // Codes are exact bytes: other letter case or padding falls through to the status.
      {400, body("password_too_short"), "Http(400)"},
      {400, body(" EMAIL_ALREADY_EXISTS"), "Http(400)"},
      {401, body(std::nullopt), "Http(401)"},
      {403, body(std::nullopt), "SessionExpired"},
      {410, body("UNHEARD_OF"), "SessionExpired"},
      {423, body(std::nullopt), "TooManyAttempts"},
      {429, body(std::nullopt), "SmsRateLimited"},
      {500, body(std::nullopt), "Http(500)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(auth_error_debug(auth_error_from_code(row.status, row.body)), row.debug)
        << row.status << " " << row.body.error.value_or("-");
  }
  // A body with both spellings of the code is unreadable: the status decides.
  auto both = parse_auth_api_error_text(R"({"code":"RESEND_TOO_SOON","error":"RESEND_TOO_SOON","retry_after_seconds":5})");
  // The 5 seconds are lost together with the code, so the result is the plain SMS limit and not a
  // resend wait.
  EXPECT_EQ(auth_error_debug(auth_error_from_code(429, both)), "SmsRateLimited");
  // The same body under 400 has no special meaning left and ends as the bare status.
  EXPECT_EQ(auth_error_debug(auth_error_from_code(400, both)), "Http(400)");
}
