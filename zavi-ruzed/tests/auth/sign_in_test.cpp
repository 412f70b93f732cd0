// Sign-in and token endpoints against the loopback product server: what is sent, and every
// answer mapped to its result or failure.
#include <gtest/gtest.h>

#include "auth/client/tokens.h"
#include "auth_rig.h"
#include "json/write.h"

using namespace auth_test;

namespace {

// Covers URL building, login, token refresh and logout. Tests that add an account use the server's
// model, to see real tokens rotate and be refused; the table tests script a status and a body and
// compare the outcome as text. A login can end in tokens, a required setup or a challenge, and
// challenge_text turns the last into its page JSON so that it fits the same comparison. The
// operations do not share one reading of a 401: a refresh reports SessionExpired, while login and
// logout keep Http(401).
std::string challenge_text(const LoginResult& r) {
  return *dravik_qes_core::json::dump_compact(
      dravik_zozo_derez::auth::challenge_json(std::get<login_results::Challenge>(r).challenge));
}

}  // namespace

TEST(ApiUrl, TrailingSlashesOfTheOriginGo) {
  // The path brings its own leading slash, so one left on the origin would double it. The last
  // case shows that the whole run of slashes goes, not just one.
  for (std::string origin : {"https://api.ornek.com", "https://api.ornek.com/", "https://api.ornek.com///"}) {
    EXPECT_EQ(api_url(origin, "/api/v2/auth/refresh"), "https://api.ornek.com/api/v2/auth/refresh");
  }
}

TEST(SignIn, OneRequestPathForOriginsWithTrailingSlashes) {
  for (std::string slashes : {"", "/", "///"}) {
    ProductServer server;
    dravik_zozo_derez::runtime::Runtime rt(1);
    // The client is built by hand because the slashes have to be added to the origin, whose port
    // is known only once the server runs.
    auto client = *HttpAuthClient::create(rt, {server.origin() + slashes, server.ca_file()});
    // The coroutine runs on the runtime's thread and its completion handler fills the promise,
    // while the test thread blocks on the future.
    std::promise<AuthResult<void>> p;
    asio::co_spawn(rt.io(), client->logout("rt", std::nullopt),
                   [&](std::exception_ptr, AuthResult<void> v) { p.set_value(std::move(v)); });
    // The handler holds the promise by reference, so the wait also keeps it from going out of
    // scope before the value is set.
    EXPECT_TRUE(p.get_future().get().has_value());
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The server's view of the path is checked as well as the joined text, so a doubled slash
    // could not slip through as a different target.
    EXPECT_EQ(seen[0].target, "/api/v2/auth/logout");
    // Lets go of this client reference while the runtime and the server are still alive.
    client.reset();
  }
}

TEST(SignIn, LoginSendsExactlyTheKeysAndReadsTheModel) {
  AuthRig rig;
  // No methods are given, so the model answers the login with tokens straight away and no
  // challenge comes between.
  rig.server.add_account({.email = "ayse@ornek.com.tr", .password = "Parola-1234"});
  auto plain = rig.run(rig.client->login("ayse@ornek.com.tr", "Parola-1234", std::nullopt, false));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(std::holds_alternative<login_results::Tokens>(*plain));
  EXPECT_FALSE(std::get<login_results::Tokens>(*plain).tokens.device_token.has_value());
  // Without a device token the key is left out altogether, unlike in logout, which sends it as
  // null. The comparison is on the whole text, so key order counts too.
  EXPECT_EQ(rig.last_body("/api/v2/auth/login"),
            R"({"email":"ayse@ornek.com.tr","password":"Parola-1234","remember_device":false})");

  // A device token is sent as given, even empty.
  auto with_device = rig.run(rig.client->login("ayse@ornek.com.tr", "Parola-1234", std::string(""), true));
  ASSERT_TRUE(with_device.has_value());
  EXPECT_EQ(rig.last_body("/api/v2/auth/login"),
            R"({"email":"ayse@ornek.com.tr","password":"Parola-1234","remember_device":true,"device_token":""})");

  // A wrong password is a plain Http(401) and not SessionExpired, as there was no session that
  // could have ended.
  auto wrong = rig.run(rig.client->login("ayse@ornek.com.tr", "yanlış", std::nullopt, false));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(auth_error_debug(wrong.error()), "Http(401)");
  for (const auto& r : rig.server.requests()) EXPECT_FALSE(r.headers.count("authorization"));
}

TEST(SignIn, LoginAnswers) {
  // A refresh token alone or an access token alone gives this text too, because a token result
  // needs both.
  const std::string neither = "Malformed(\"login response had neither challenge_token nor access_token\")";
  struct Row {
    int status;
    std::string body;
    std::string expected;  // "tokens", "setup", a challenge's page form, or an error's debug form
  };
  // A challenge token wins over tokens beside it. Unknown methods are dropped, null methods become
  // phone_otp, and passkey alone leaves an empty list with passkey_only set. Only a true
  // setup_required asks for setup; null counts as false, but text is malformed. A device_token of
  // the wrong type is ignored. Elsewhere the body is strict: a repeated key, broken UTF-8 or a
  // number of 401 digits, too big for a double, spoils it even in the unused field n. Error codes
  // are not read: SESSION_EXPIRED with a 401 stays Http(401).
  const Row rows[] = {
      {200, R"({"access_token":"a","refresh_token":"r"})", "tokens"},
      {200, R"({"access_token":"a","refresh_token":"r","setup_required":false})", "tokens"},
      {200, R"({"access_token":"a","refresh_token":"r","setup_required":null,"device_token":7})", "tokens"},
      {200, R"({"access_token":"a","refresh_token":"r","setup_required":true})", "setup"},
      {200, R"({"challenge_token":"c","access_token":"a","refresh_token":"r","methods":["totp","x"],"masked_phone":"*67","expires_at":"T"})",
       R"({"challenge_token":"c","masked_phone":"*67","methods":["totp"],"passkey_only":false,"expires_at":"T"})"},
      {200, R"({"challenge_token":"c","methods":["passkey"]})",
       R"({"challenge_token":"c","masked_phone":null,"methods":[],"passkey_only":true,"expires_at":null})"},
      {200, R"({"challenge_token":"c","methods":null})",
       R"({"challenge_token":"c","masked_phone":null,"methods":["phone_otp"],"passkey_only":false,"expires_at":null})"},
      {200, R"({"access_token":"a"})", neither},
      {200, R"({"refresh_token":"r"})", neither},
      {200, "{}", neither},
      {200, R"({"challenge_token":"c","methods":"totp"})", "Malformed(\"login body\")"},
      {200, R"({"challenge_token":"c","methods":[1]})", "Malformed(\"login body\")"},
      {200, R"({"access_token":"a","access_token":"b","refresh_token":"r"})", "Malformed(\"login body\")"},
      {200, R"({"access_token":"a","refresh_token":"r","setup_required":"yes"})", "Malformed(\"login body\")"},
      {200, "<html>bakım</html>", "Malformed(\"login body\")"},
      {200, "", "Malformed(\"login body\")"},
      {200, "\"text\"", "Malformed(\"login body\")"},
      {200, "{\"access_token\":\"\xc3\x28\",\"refresh_token\":\"r\"}", "Malformed(\"login body\")"},
      {200, "{\"access_token\":\"a\",\"refresh_token\":\"r\",\"n\":1" + std::string(400, '0') + "}", "Malformed(\"login body\")"},
      {401, R"({"error":"SESSION_EXPIRED"})", "Http(401)"},
      {429, R"({"error":"SMS_RATE_LIMIT"})", "Http(429)"},
      {503, "", "Http(503)"},
  };
  AuthRig rig;
  for (const auto& row : rows) {
    rig.server.script("/api/v2/auth/login", answer(row.status, row.body));
    auto out = rig.run(rig.client->login("e", "p", std::nullopt, false));
    std::string got;
    if (!out) {
      got = auth_error_debug(out.error());
    } else if (std::holds_alternative<login_results::Tokens>(*out)) {
      const auto& t = std::get<login_results::Tokens>(*out).tokens;
      // The token rows share the values a and r, so the contents are checked here once and the row
      // itself needs only the word "tokens".
      EXPECT_EQ(t.access_token, "a");
      EXPECT_EQ(t.refresh_token, "r");
      // This also covers the row whose device_token is the number 7: it must be dropped and not
      // turned into text.
      EXPECT_FALSE(t.device_token.has_value());
      got = "tokens";
    } else if (std::holds_alternative<login_results::SetupRequired>(*out)) {
      got = "setup";
    } else {
      got = challenge_text(*out);
    }
    // The body is cut to 100 characters because one row carries 400 zeros that would flood a
    // failure message.
    EXPECT_EQ(got, row.expected) << row.status << " " << row.body.substr(0, 100);
  }
}

TEST(SignIn, RefreshRotatesAndMapsAnswers) {
  AuthRig rig;
  rig.server.add_account({.email = "ayse@ornek.com.tr", .password = "p"});
  // The server issues the token directly, so the refresh is tested without a login before it.
  const std::string first = rig.server.issue_refresh_token("ayse@ornek.com.tr");
  auto renewed = rig.run(rig.client->refresh(first));
  ASSERT_TRUE(renewed.has_value());
  // Refreshing must hand out a new refresh token. The old one is spent by that, which is why its
  // second use below is refused.
  EXPECT_NE(renewed->refresh_token, first);
  EXPECT_EQ(rig.last_body("/api/v2/auth/refresh"), R"({"refresh_token":")" + first + "\"}");
  // A used refresh token is refused; so is a revoked one.
  auto reused = rig.run(rig.client->refresh(first));
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(forms(reused.error()), (ErrorForms{"SessionExpired", "session expired", kSignInAgain}));
  // This token has not been used yet, so the refusal that follows can come only from the
  // revocation.
  rig.server.revoke_refresh_token(renewed->refresh_token);
  EXPECT_EQ(auth_error_debug(rig.run(rig.client->refresh(renewed->refresh_token)).error()), "SessionExpired");

  struct Row {
    int status;
    std::string body;
    std::string expected;
  };
  // The device token may be absent or null, but a number there is malformed, which is stricter
  // than login. A 401 ends the session whatever code it carries. A 503 or 403 keeps its status, so
  // a server that is briefly down is not taken for an expired session.
  const Row rows[] = {
      {200, R"({"access_token":"a","refresh_token":"r","device_token":"d","extra":{"x":[1]}})", "a r d"},
      {200, R"({"access_token":"a","refresh_token":"r","device_token":null})", "a r -"},
      {200, R"({"access_token":"a","refresh_token":"r"})", "a r -"},
      {200, R"({"access_token":"a"})", "Malformed(\"refresh body\")"},
      {200, R"({"access_token":"a","refresh_token":null})", "Malformed(\"refresh body\")"},
      {200, R"({"access_token":"a","refresh_token":"r","device_token":5})", "Malformed(\"refresh body\")"},
      {401, R"({"error":"REPLAY"})", "SessionExpired"},
      {503, "", "Http(503)"},
      {403, "", "Http(403)"},
  };
  for (const auto& row : rows) {
    // From here the scripted answer stands in for the model, so "rt" need not be a token the
    // server ever issued.
    rig.server.script("/api/v2/auth/refresh", answer(row.status, row.body));
    auto out = rig.run(rig.client->refresh("rt"));
    std::string got = out ? out->access_token + " " + out->refresh_token + " " + out->device_token.value_or("-")
                          : auth_error_debug(out.error());
    EXPECT_EQ(got, row.expected) << row.body;
  }
}

TEST(SignIn, LogoutSendsNullDeviceTokenAndNeverReadsTheBody) {
  AuthRig rig;
  // The model did not issue "rt-1", yet both logouts with it succeed; the point here is the body
  // that was sent.
  EXPECT_TRUE(rig.run(rig.client->logout("rt-1", std::nullopt)).has_value());
  EXPECT_EQ(rig.last_body("/api/v2/auth/logout"), R"({"refresh_token":"rt-1","device_token":null})");
  EXPECT_TRUE(rig.run(rig.client->logout("rt-1", std::string("dt-1"))).has_value());
  EXPECT_EQ(rig.last_body("/api/v2/auth/logout"), R"({"refresh_token":"rt-1","device_token":"dt-1"})");
  struct Row {
    int status;
    std::string body;
    std::string expected;
  };
  // The status alone decides: HTML in a 200 is still a success, and the code in the 500 body does
  // not become SessionExpired. A 401 stays Http(401) here.
  const Row rows[] = {{204, "", "ok"}, {200, "<html>", "ok"}, {500, R"({"error":"SESSION_EXPIRED"})", "Http(500)"},
                      {401, "", "Http(401)"}};
  for (const auto& row : rows) {
    rig.server.script("/api/v2/auth/logout", answer(row.status, row.body));
    auto out = rig.run(rig.client->logout("rt", std::nullopt));
    EXPECT_EQ(out ? std::string("ok") : auth_error_debug(out.error()), row.expected);
  }
}
