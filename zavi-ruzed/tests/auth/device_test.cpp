// Trusted-device, security-preference and set-up completion endpoints against the loopback product server.
#include <gtest/gtest.h>

#include "auth_rig.h"

using namespace auth_test;

namespace {

// Flattens a preferences record into one string, so that a table row can check it with a single
// comparison. Days alone mean there is no trusted device: 7 days with device id d and expiry T
// give "7 d T", without a device just "7".
std::string describe(const SecurityPrefs& p) {
  std::string out = std::to_string(p.desktop_session_days);
  if (p.trusted_device) out += " " + p.trusted_device->id + " " + p.trusted_device->expires_at;
  return out;
}

// The expected text holds either the flattened success value or the auth_error_debug form of the
// failure, so one column covers both outcomes.
struct Row {
  int status;
  std::string body;
  std::string expected;
};

}  // namespace

// Runs on the server's own account model instead of scripted answers: the issued device token
// counts as trusted until it is revoked, and the status is read again afterwards to show that the
// revocation took effect.
TEST(Device, StatusAndRevocationOfTheModel) {
  AuthRig rig;
  rig.server.add_account({.email = "a@b.c", .password = "p"});
  const std::string token = rig.server.issue_access_token("a@b.c");
  const std::string device = rig.server.issue_device_token("a@b.c");
  auto status = rig.run(rig.client->device_status(token, device));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->trusted);
  // Compared byte for byte: the device token is the only member of the JSON body.
  EXPECT_EQ(rig.last_body("/api/v2/auth/device/status"), R"({"device_token":")" + device + "\"}");
  auto revoked = rig.run(rig.client->revoke_device(token, device));
  ASSERT_TRUE(revoked.has_value());
  EXPECT_TRUE(*revoked);
  EXPECT_FALSE(rig.run(rig.client->device_status(token, device))->trusted);
  // A second revocation answers false: a success, not a failure.
  auto again = rig.run(rig.client->revoke_device(token, device));
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

TEST(Device, StatusRevokeAndCompletionAnswers) {
  // The trusted flag is required and must be a real boolean: missing, null and the string "true"
  // are all malformed, while the unknown key x is ignored. The error code does not matter here:
  // STEP_UP_REQUIRED under 403 stays Http(403), and 401 is SessionExpired even with REPLAY in the
  // body.
  const Row status_rows[] = {
      {200, R"({"trusted":false})", "0 - -"},
      {200, R"({"trusted":true,"device_id":"d1","expires_at":"2027-01-01T00:00:00Z","x":null})", "1 d1 2027-01-01T00:00:00Z"},
      {200, R"({"device_id":"d1"})", "Malformed(\"device/status body\")"},
      {200, R"({"trusted":null})", "Malformed(\"device/status body\")"},
      {200, R"({"trusted":"true"})", "Malformed(\"device/status body\")"},
      {403, R"({"error":"STEP_UP_REQUIRED"})", "Http(403)"},
      {401, R"({"error":"REPLAY"})", "SessionExpired"},
  };
  // An answer without the revoked flag is malformed. It is not read as false, which would mean
  // that there was nothing left to revoke.
  const Row revoke_rows[] = {
      {200, R"({"revoked":false})", "0"},
      {200, R"({"revoked":true})", "1"},
      {200, "{}", "Malformed(\"device/revoke body\")"},
      {403, "", "Http(403)"},
      {401, "", "SessionExpired"},
  };
  // An access token alone is not enough for a finished set-up. The status decides, not the code:
  // 409 stays Http(409) although its body says SESSION_EXPIRED.
  const Row setup_rows[] = {
      {200, R"({"access_token":"a","refresh_token":"r","device_token":"d"})", "a r d"},
      {200, R"({"access_token":"a"})", "Malformed(\"setup/complete body\")"},
      {401, "", "SessionExpired"},
      {409, R"({"error":"SESSION_EXPIRED"})", "Http(409)"},
  };
  AuthRig rig;
  // Each row is scripted just before the call it must answer. The server issued neither "tok" nor
  // "dt", so the outcome rests on the scripted answer.
  for (const auto& row : status_rows) {
    rig.server.script("/api/v2/auth/device/status", answer(row.status, row.body));
    auto out = rig.run(rig.client->device_status("tok", "dt"));
    // Absent optional fields print as "-", so the bare {"trusted":false} answer becomes "0 - -".
    EXPECT_EQ(out ? std::string(out->trusted ? "1" : "0") + " " + out->device_id.value_or("-") + " " +
                        out->expires_at.value_or("-")
                  : auth_error_debug(out.error()),
              row.expected)
        << row.body;
  }
  for (const auto& row : revoke_rows) {
    rig.server.script("/api/v2/auth/device/revoke", answer(row.status, row.body));
    auto out = rig.run(rig.client->revoke_device("tok", "dt"));
    EXPECT_EQ(out ? std::string(*out ? "1" : "0") : auth_error_debug(out.error()), row.expected) << row.body;
  }
  for (const auto& row : setup_rows) {
    rig.server.script("/api/v2/setup/complete", answer(row.status, row.body));
    auto out = rig.run(rig.client->complete_setup("tok"));
    EXPECT_EQ(out ? out->access_token + " " + out->refresh_token + " " + out->device_token.value_or("-")
                  : auth_error_debug(out.error()),
              row.expected)
        << row.body;
  }
  // Set-up completion sends no body and no content type (the server checks both).
  auto seen = rig.server.requests_to("/api/v2/setup/complete");
  // Stops the test before seen[0] would index an empty list.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].body, "");
  EXPECT_FALSE(seen[0].headers.count("content-type"));
}

// Tries the write in order of growing permission: no step-up token, an unknown one, a real one
// with a refused number of days, and a real one with 30 days. The reads before and after show the
// stored value going from 7 to 30.
TEST(Device, PreferencesNeedAStepUpToken) {
  AuthRig rig;
  rig.server.add_account({.email = "a@b.c", .password = "p", .code = "111111"});
  const std::string token = rig.server.issue_access_token("a@b.c");
  EXPECT_EQ(describe(*rig.run(rig.client->read_security_prefs(token))), "7");

  // Without a step-up token the request is still sent, only without the x-step-up-token header.
  // The refusal then comes back as StepUpRequired.
  auto without = rig.run(rig.client->write_security_prefs(token, 30, std::nullopt));
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(forms(without.error()),
            (ErrorForms{"StepUpRequired", "step-up required", "Süreyi uzatmak için doğrulama kodu gerekir."}));
  EXPECT_FALSE(rig.server.requests_to("/api/v2/auth/security-preferences").back().headers.count("x-step-up-token"));

  auto bogus = rig.run(rig.client->write_security_prefs(token, 30, std::string("su-bogus")));
  EXPECT_EQ(auth_error_debug(bogus.error()), "StepUpInvalid");

  const std::string step_up = *rig.run(rig.client->verify_step_up(token, "totp", "111111"));
  // The refused 400 days do not use up the step-up token: the same one is accepted for the 30-day
  // write that follows.
  auto bad_days = rig.run(rig.client->write_security_prefs(token, 400, step_up));
  EXPECT_EQ(forms(bad_days.error()), (ErrorForms{"InvalidSessionDays", "invalid session days", "Geçersiz oturum süresi."}));
  auto ok = rig.run(rig.client->write_security_prefs(token, 30, step_up));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(describe(*ok), "30");
  // Fetched before the closing read, because that read goes to the same path and would then be the
  // last request there.
  auto last = rig.server.requests_to("/api/v2/auth/security-preferences").back();
  EXPECT_EQ(last.method, "PATCH");
  // The step-up token travels in its header only; the body carries nothing but the days.
  EXPECT_EQ(last.body, R"({"desktop_session_days":30})");
  EXPECT_EQ(last.headers.at("x-step-up-token"), step_up);
  EXPECT_EQ(describe(*rig.run(rig.client->read_security_prefs(token))), "30");
}

// A carriage return or line feed in a header value could start a header of its own, as
// "su\r\nX-Admin: 1" would. Such values, and other control characters such as \x01, end as a
// Network error on the client's side.
TEST(Device, StepUpTokenWithALineBreakIsNeverSent) {
  AuthRig rig;
  for (std::string token : {std::string("su\r\nX-Admin: 1"), std::string("su\n"), std::string("su\x01")}) {
    auto out = rig.run(rig.client->write_security_prefs("tok", 30, token));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(forms(out.error()), (ErrorForms{"Network", "network error", kUnreachable}));
  }
  // The access token is a header value too.
  EXPECT_EQ(auth_error_debug(rig.run(rig.client->me("tok\r\nX-Admin: 1")).error()), "Network");
  // The server saw no request from any of the four calls, so the refusal came before sending.
  EXPECT_TRUE(rig.server.requests().empty());
}

TEST(Device, PreferenceAnswers) {
  // Days must be a plain integer that fits 32 unsigned bits: 4294967295 passes, while 4294967296,
  // -1, 7.5 and 7e0 do not. A trusted device may be null or absent, but one with only an id is
  // malformed. The code may stand under "error" or "code", though not under both at once, which
  // falls back to Http(422). STEP_UP_INVALID wins even over a 401.
  const Row rows[] = {
      {200, R"({"desktop_session_days":7,"trusted_device":null})", "7"},
      {200, R"({"desktop_session_days":4294967295})", "4294967295"},
      {200, R"({"desktop_session_days":7,"trusted_device":{"id":"d","expires_at":"T","extra":1}})", "7 d T"},
      {200, R"({"desktop_session_days":7,"trusted_device":{"id":"d"}})", "Malformed(\"LABEL\")"},
      {200, R"({"desktop_session_days":7.5})", "Malformed(\"LABEL\")"},
      {200, R"({"desktop_session_days":-1})", "Malformed(\"LABEL\")"},
      {200, R"({"desktop_session_days":4294967296})", "Malformed(\"LABEL\")"},
      {200, R"({"desktop_session_days":7e0})", "Malformed(\"LABEL\")"},
      {200, R"({"desktop_session_days":null})", "Malformed(\"LABEL\")"},
      {403, R"({"error":"STEP_UP_REQUIRED"})", "StepUpRequired"},
      {403, R"({"code":"STEP_UP_INVALID"})", "StepUpInvalid"},
      {422, R"({"error":"INVALID_SESSION_DAYS"})", "InvalidSessionDays"},
      {422, "<html>", "Http(422)"},
      {422, R"({"error":"INVALID_SESSION_DAYS","code":"INVALID_SESSION_DAYS"})", "Http(422)"},
      {401, R"({"error":"SESSION_DONE"})", "SessionExpired"},
      {401, R"({"error":"STEP_UP_INVALID"})", "StepUpInvalid"},
  };
  AuthRig rig;
  // The same rows run for the read and the write, since both must follow the same body and error
  // rules. Only the label inside the malformed text differs.
  for (bool write : {false, true}) {
    const std::string label = write ? "security-preferences PATCH body" : "security-preferences GET body";
    for (const auto& row : rows) {
      rig.server.script("/api/v2/auth/security-preferences", answer(row.status, row.body));
      auto out = write ? rig.run(rig.client->write_security_prefs("tok", 7, std::string("su")))
                       : rig.run(rig.client->read_security_prefs("tok"));
      std::string expected = row.expected;
      // Rows without the placeholder skip the replacement, because std::string::replace throws
      // when the position is npos.
      if (auto at = expected.find("LABEL"); at != std::string::npos) expected.replace(at, 5, label);
      EXPECT_EQ(out ? describe(*out) : auth_error_debug(out.error()), expected) << row.body;
    }
  }
}
