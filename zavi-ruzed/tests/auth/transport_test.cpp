// What every account operation shares: time-outs, trust, body caps, dropped connections,
// the organisation client, and secrets kept out of the log.
#include <gtest/gtest.h>

#include <cstdio>

#include "auth/client/org_http.h"
#include "auth_rig.h"
#include "kit/log_capture.h"
#include "kit/loopback_tls.h"
#include "net/capped_body.h"

using namespace auth_test;
using Mode = ScriptedAnswer::Mode;

namespace {

// Checks what holds across account operations whatever their answers mean: time limits,
// certificate trust, the body cap, cut-off bodies, parallel calls and a log free of secrets. One
// rule runs through the failures: with no status the result is Network; with a status but an
// unusable body, a success turns into Malformed and a failure keeps its bare status. Tests use
// AuthRig where its ready client will do, and build server and client themselves for another CA,
// another origin or a raw request. One test aims at the server itself, to show that it notices
// forbidden requests.
constexpr std::chrono::milliseconds kShort{500};

// A token-pair body of exactly `size` bytes.
std::string pair_body_of_size(std::size_t size, const std::string& head = R"({"access_token":"a","refresh_token":"r","pad":")") {
  std::string out = head;
  // The 2 stands for the closing quote and brace added below. With a head of 10 bytes and a size
  // of 20, the padding is 8. The size must be at least the head plus 2, or the unsigned
  // subtraction wraps round to a huge length.
  out += std::string(size - head.size() - 2, 'x');
  out += "\"}";
  return out;
}

}  // namespace

TEST(Transport, DefaultTimeOutsAreThirtySeconds) {
  AuthRig rig;
  EXPECT_EQ(rig.client->timeout(), std::chrono::milliseconds(30000));
  // No time-out is passed, so this reads the organisation client's own default and not one set by
  // the test.
  auto org = org_http_client(std::nullopt);
  ASSERT_TRUE(org.has_value());
  EXPECT_EQ(org->settings().timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(org->settings().user_agent, "dravik-zavi-ruzed/0.3.13");
  EXPECT_FALSE(org->settings().share_connections);
}

TEST(Transport, SilentServerStalledOrDroppedBody) {
  // Half a second replaces the default of thirty, since the silent and the stalled answers end
  // only when the time runs out.
  AuthRig rig(kShort);
  rig.server.script("/api/v2/auth/refresh", ScriptedAnswer{200, "", "application/json", Mode::SilentBeforeStatus});
  EXPECT_EQ(forms(rig.run(rig.client->refresh("rt")).error()), (ErrorForms{"Network", "network error", kUnreachable}));

  const std::string body = R"({"access_token":"a","refresh_token":"r"})";
  // A stalled body ends by time-out and a dropped one by the closed connection. In both the status
  // has already arrived, so the error is about the body and not about the network.
  for (Mode mode : {Mode::StallMidBody, Mode::DropMidBody}) {
    rig.server.script("/api/v2/auth/refresh", ScriptedAnswer{200, body, "application/json", mode});
    EXPECT_EQ(forms(rig.run(rig.client->refresh("rt")).error()),
              (ErrorForms{"Malformed(\"refresh body\")", "malformed response: refresh body", kNotVerified}));
    // A failure body cut off carries no code: the status decides.
    rig.server.script("/api/v2/auth/register", ScriptedAnswer{409, R"({"error":"EMAIL_ALREADY_EXISTS"})", "application/json", mode});
    // The same 409 body would mean EmailTaken if it arrived whole; cut off, its code must not be
    // guessed from the part that came.
    EXPECT_EQ(auth_error_debug(rig.run(rig.client->register_account("e", "p", "f", "l", "t")).error()), "Http(409)");
  }
}

TEST(Transport, NoServerOrAnotherCaIsNetwork) {
  dravik_zozo_derez::runtime::Runtime rt(1);
  ProductServer server;
  // A second, unrelated set of certificates. Only its CA is written out, and the server's
  // certificate was not signed by it.
  const auto other = dravik_test::make_loopback_tls();
  const std::string other_ca = server.ca_file() + ".other.pem";
  dravik_test::write_pem(other_ca, other.ca_pem);
  // The first round trusts the wrong CA. The second names no CA file, and the default trust does
  // not know the loopback CA either.
  for (std::optional<std::string> ca : {std::optional<std::string>(other_ca), std::optional<std::string>()}) {
    auto client = *HttpAuthClient::create(rt, {server.origin(), ca});
    std::promise<AuthResult<TokenPair>> p;
    asio::co_spawn(rt.io(), client->refresh("rt"), [&](std::exception_ptr, AuthResult<TokenPair> v) { p.set_value(std::move(v)); });
    auto out = p.get_future().get();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(auth_error_debug(out.error()), "Network");
  }
  // The connections failed while trust was being checked, before HTTP began, so the refresh token
  // in the body did not reach the server.
  EXPECT_TRUE(server.requests().empty());
  std::remove(other_ca.c_str());
  // Plain http is never used, and a closed port gives no answer.
  for (std::string origin : {"http://127.0.0.1:1", "https://127.0.0.1:1", "https://127.0.0.1:1 /x"}) {
    // Creating the client succeeds even for these origins, the one with a blank in it included.
    // The error shows only once an operation runs, and it is Network each time.
    auto client = *HttpAuthClient::create(rt, {origin, server.ca_file()});
    std::promise<AuthResult<void>> p;
    asio::co_spawn(rt.io(), client->logout("rt", std::nullopt), [&](std::exception_ptr, AuthResult<void> v) { p.set_value(std::move(v)); });
    auto out = p.get_future().get();
    ASSERT_FALSE(out.has_value()) << origin;
    EXPECT_EQ(auth_error_debug(out.error()), "Network") << origin;
  }
}

TEST(Transport, BodiesAreCappedAtFiveMebibytes) {
  AuthRig rig;
  const std::size_t cap = dravik_qes_core::net::kBodyCap;
  // A body of exactly the cap is still accepted, so the limit is inclusive.
  rig.server.script("/api/v2/auth/refresh", answer(200, pair_body_of_size(cap)));
  auto whole = rig.run(rig.client->refresh("rt"));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->access_token, "a");
  // One byte more, and still well-formed JSON, so only the length can be the cause of the error.
  rig.server.script("/api/v2/auth/refresh", answer(200, pair_body_of_size(cap + 1)));
  EXPECT_EQ(auth_error_debug(rig.run(rig.client->refresh("rt")).error()), "Malformed(\"refresh body\")");
  // A longer error body has no code.
  rig.server.script("/api/v2/auth/register",
                    answer(409, pair_body_of_size(cap + 1, R"({"error":"EMAIL_ALREADY_EXISTS","pad":")")));
  EXPECT_EQ(auth_error_debug(rig.run(rig.client->register_account("e", "p", "f", "l", "t")).error()), "Http(409)");
  // The same code in a body of exactly the cap is read, which shows that the bare Http(409) before
  // it came from the size.
  rig.server.script("/api/v2/auth/register",
                    answer(409, pair_body_of_size(cap, R"({"error":"EMAIL_ALREADY_EXISTS","pad":")")));
  EXPECT_EQ(auth_error_debug(rig.run(rig.client->register_account("e", "p", "f", "l", "t")).error()), "EmailTaken");
}

TEST(Transport, OrganisationClientGivesUpAfterItsTimeOut) {
  ProductServer server;
  server.set_fail_on_violation(false);  // the organisation API is no account endpoint
  server.script("/api/client/organizations", ScriptedAnswer{200, "[]", "application/json", Mode::SilentBeforeStatus});
  auto client = org_http_client(server.ca_file(), kShort);
  ASSERT_TRUE(client.has_value());
  dravik_qes_core::net::Request r;
  r.url = server.origin() + "/api/client/organizations";
  // This client's send blocks and returns the result itself, so no coroutine or promise is needed.
  auto out = client->send(r);
  ASSERT_FALSE(out.has_value());
  // No status ever arrived, so the failure counts as one of transport.
  EXPECT_EQ(out.error().kind, dravik_qes_core::net::SendFailure::Transport);
}

TEST(Transport, ConcurrentOperationsShareTheClient) {
  AuthRig rig;
  rig.server.add_account({.email = "a@b.c", .password = "p"});
  std::vector<std::future<AuthResult<LoginResult>>> results;
  // start returns a future at once, so the eight logins can overlap; waiting inside this loop
  // would run them one after another.
  for (int i = 0; i < 8; ++i) results.push_back(rig.start(rig.client->login("a@b.c", "p", std::nullopt, false)));
  for (auto& f : results) EXPECT_TRUE(f.get().has_value());
  // Exactly eight requests means that none was merged with another or sent twice.
  EXPECT_EQ(rig.server.requests_to("/api/v2/auth/login").size(), 8u);
}

TEST(Transport, ForbiddenRequestsAreCaught) {
  ProductServer server;
  // The violations are wanted here, so the server is told to record them without failing the test.
  server.set_fail_on_violation(false);
  // The plain HTTP client is used because the request must break rules that the account client
  // keeps by itself.
  auto client = *dravik_qes_core::net::HttpClient::create({.user_agent = "curl/8", .ca_file = server.ca_file()});
  dravik_qes_core::net::Request r;
  r.method = "POST";
  r.url = server.origin() + "/api/v2/auth/login?x=1";
  r.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "text/plain"}};
  // This body breaks two rules: the blank after the first comma makes it not compact, and extra is
  // not an allowed key. The query string, user agent, Authorization header and content type supply
  // the other four violations checked below.
  r.body = R"({"email":"e", "password":"p","remember_device":false,"extra":1})";
  // The server answers even a forbidden request, so success here says only that the exchange took
  // place.
  ASSERT_TRUE(client.send(r).has_value());
  auto v = server.violations();
  auto has = [&](const std::string& part) {
    // Looks for a part of each message, so the checks don't depend on the full wording or on the
    // order of the list.
    return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("query string"));
  EXPECT_TRUE(has("user agent"));
  EXPECT_TRUE(has("Authorization on an endpoint"));
  EXPECT_TRUE(has("content type text/plain"));
  EXPECT_TRUE(has("not one compact"));
  EXPECT_TRUE(has("body key extra not allowed"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/v2/auth/login?x=1");
}

TEST(Transport, NoSecretReachesTheLogAtTrace) {
  // Server and client both live in the logging child: forking a process whose server
  // threads hold locks could leave the child waiting on them.
  std::string log = dravik_test::capture_log("trace", [] {
    std::string refresh, access;
    {
      // The inner block makes the client, the runtime and the server go before the child's
      // function returns.
      ProductServer server;
      server.add_account({.email = "gizli@ornek.com.tr", .password = "Sifre-Gizli-9876", .methods = {"totp"}, .code = "975310"});
      refresh = server.issue_refresh_token("gizli@ornek.com.tr");
      access = server.issue_access_token("gizli@ornek.com.tr");
      dravik_zozo_derez::runtime::Runtime rt(1);
      auto client = *HttpAuthClient::create(rt, {server.origin(), server.ca_file()});
      // Works for each operation by taking the result type from the coroutine. The coroutine can
      // only be moved, and the call blocks until its result is there, so the steps run strictly in
      // order.
      auto run = [&](auto task) {
        using T = typename decltype(task)::value_type;
        std::promise<T> p;
        asio::co_spawn(rt.io(), std::move(task), [&](std::exception_ptr, T v) { p.set_value(std::move(v)); });
        return p.get_future().get();
      };
      // The steps together send each kind of secret: the password, the code, a refresh token, and
      // access tokens in Bearer headers.
      auto login = run(client->login("gizli@ornek.com.tr", "Sifre-Gizli-9876", std::nullopt, true));
      auto challenge = std::get<login_results::Challenge>(*login).challenge;
      auto pair = run(client->verify_second_factor(challenge.challenge_token, "totp", "975310"));
      auto renewed = run(client->refresh(refresh));
      auto step_up = run(client->verify_step_up(access, "totp", "975310"));
      auto prefs = run(client->write_security_prefs(access, 30, *step_up));
      auto me = run(client->me(pair->access_token));
      client.reset();
      std::fprintf(stderr, "capture-done %d\n", renewed && prefs && me ? 1 : 0);
    }
    // The tokens of this run all end in "x7Q" (the model's form), so they need not leave the child.
  });
  // The child prints this line with 1 only if the refresh, the preferences and the profile all
  // succeeded. Without the check, an empty log from a run that broke early would pass the search
  // for secrets.
  EXPECT_NE(log.find("capture-done 1"), std::string::npos) << log;
  // "Bearer" catches a logged Authorization header even if its token were cut short, and "x7Q"
  // catches the issued tokens without knowing their values.
  for (const std::string& secret : {std::string("Sifre-Gizli-9876"), std::string("975310"), std::string("Bearer"),
                                    std::string("x7Q")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}
