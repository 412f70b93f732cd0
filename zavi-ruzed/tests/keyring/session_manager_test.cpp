// The session manager over the loopback product server and the real keyring:
// the authorised call, its one renewal and the races a renewal must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "auth/account_key.h"
#include "auth/auth_rig.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "support/keyring_oracle.h"

namespace {

using dravik_zozo_derez::auth::AuthStatus;
using dravik_zozo_derez::auth::kKeyringService;
using dravik_zozo_derez::auth::KeyringStore;
using dravik_zozo_derez::auth::SessionManager;
using namespace auth_test;

constexpr const char* kPrefs = "/api/v2/auth/security-preferences";
constexpr const char* kRefresh = "/api/v2/auth/refresh";

// The rig runs tasks with a result; this gives a state change one.
asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

std::string keyring_text(const std::string& user) {
  return dravik_zozo_derez::testsupport::keyring_lookup(std::string(kKeyringService), user).value_or("<none>");
}

// The real keyring with a hook that runs when a secret is read, to put another
// command between the read of the refresh token and the end of the renewal.
class HookedKeyring final : public dravik_zozo_derez::auth::CredentialStore {
 public:
  std::function<void()> on_get;
  std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view user) override {
    if (on_get) std::exchange(on_get, nullptr)();
    return real_.keychain_get(user);
  }
  std::expected<void, std::string> keychain_set(std::string_view user, std::string_view secret) override {
    return real_.keychain_set(user, secret);
  }
  std::expected<void, std::string> keychain_delete(std::string_view user) override {
    return real_.keychain_delete(user);
  }

 private:
  KeyringStore real_;
};

class SessionManagerTest : public ::testing::Test {
 protected:
  SessionManagerTest() {
    rig.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw"});
    rig.server.add_account(ModelAccount{.email = "veli@x.com", .password = "pw"});
    session = std::make_unique<SessionManager>(rig.runtime().executor(), std::move(rig.client), keyring);
  }

  AuthStatus view_of(const std::string& email) { return AuthStatus{true, email, "Ali", false, "none"}; }

  // Signs in with an access token the server has already expired and a stored refresh token.
  std::string sign_in_expired(const std::string& email, const std::string& keyring_user) {
    const std::string access = rig.server.issue_access_token("ali@x.com");
    rig.server.expire_access_token(access);
    const std::string refresh = rig.server.issue_refresh_token("ali@x.com");
    EXPECT_TRUE(KeyringStore().keychain_set(keyring_user, refresh));
    rig.run(finished(session->set_signed_in(view_of(email), access)));
    return refresh;
  }

  asio::awaitable<AuthResult<SecurityPrefs>> read_prefs() {
    AuthApi* api = &session->client();
    auto op = [api](std::string token) { return api->read_security_prefs(std::move(token)); };
    co_return co_await session->session_call(std::move(op));
  }

  std::vector<std::string> prefs_bearers() {
    std::vector<std::string> out;
    for (const auto& r : rig.server.requests_to(kPrefs)) out.push_back(r.headers.at("authorization"));
    return out;
  }

  AuthRig rig;
  std::shared_ptr<HookedKeyring> keyring = std::make_shared<HookedKeyring>();
  std::unique_ptr<SessionManager> session;
};

bool is_expired(const AuthError& e) { return std::holds_alternative<auth_errors::SessionExpired>(e); }

TEST_F(SessionManagerTest, SignedOutCallSendsNothing) {
  auto r = rig.run(read_prefs());
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_expired(r.error()));
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_FALSE(rig.run(session->session_snapshot()).logged_in);
}

TEST_F(SessionManagerTest, TwoCallsOnOneExpiredTokenCostOneRefreshAndBothRepeat) {
  const std::string old_refresh = sign_in_expired(" ALI@X.COM ", "ali@x.com");
  auto a = rig.start(read_prefs());
  auto b = rig.start(read_prefs());
  ASSERT_TRUE(a.get().has_value());
  ASSERT_TRUE(b.get().has_value());
  EXPECT_EQ(rig.server.requests_to(kRefresh).size(), 1u);
  const auto current = rig.run(session->current_access_token());
  ASSERT_TRUE(current.has_value());
  const auto bearers = prefs_bearers();
  ASSERT_GE(bearers.size(), 3u);  // at least one refused call and both successful ones
  // Both calls were repeated with the current token and every other request carried the expired one. In which
  // order the server saw them depends on how the two calls interleave: on a busy machine the second call's
  // refused request can arrive after the first call's repeat.
  const std::string renewed = "Bearer " + *current;
  EXPECT_NE(bearers[0], renewed);
  EXPECT_EQ(std::count(bearers.begin(), bearers.end(), renewed), 2);
  EXPECT_EQ(std::count(bearers.begin(), bearers.end(), bearers[0]), static_cast<std::ptrdiff_t>(bearers.size()) - 2);
  EXPECT_EQ(bearers.back(), renewed);
  const std::string stored = keyring_text("ali@x.com");
  EXPECT_NE(stored, old_refresh);
  EXPECT_NE(stored, "<none>");
  EXPECT_EQ(rig.server.requests_to(kRefresh)[0].body, "{\"refresh_token\":\"" + old_refresh + "\"}");
}

TEST_F(SessionManagerTest, ErrorsThatAreNotExpiryOrASecondExpiryStartNoFurtherRefresh) {
  struct Row {
    std::vector<int> statuses;  // scripted answers of the preferences endpoint
    size_t refreshes;
    bool expired;
  };
  const Row rows[] = {{{401, 401}, 1, true}, {{500}, 0, false}, {{401, 500}, 1, false}};
  for (const Row& row : rows) {
    const size_t before = rig.server.requests_to(kRefresh).size();
    sign_in_expired("ali@x.com", "ali@x.com");
    for (int status : row.statuses) rig.server.script(kPrefs, answer(status, R"({"error":"X"})"));
    auto r = rig.run(read_prefs());
    ASSERT_FALSE(r);
    EXPECT_EQ(is_expired(r.error()), row.expired) << auth_error_debug(r.error());
    EXPECT_EQ(rig.server.requests_to(kRefresh).size() - before, row.refreshes) << row.statuses.size();
  }
}

TEST_F(SessionManagerTest, SignOutDuringRefreshDiscardsTheNewPair) {
  const std::string old_refresh = sign_in_expired("ali@x.com", "ali@x.com");
  keyring->on_get = [&] { rig.run(finished(session->set_signed_out())); };
  auto r = rig.run(read_prefs());
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_expired(r.error()));
  EXPECT_EQ(keyring_text("ali@x.com"), old_refresh);  // no write after the sign-out
  EXPECT_FALSE(rig.run(session->current_access_token()).has_value());
}

TEST_F(SessionManagerTest, AnotherAccountSigningInDuringRefreshGetsNoToken) {
  sign_in_expired("ali@x.com", "ali@x.com");
  const std::string veli = rig.server.issue_access_token("veli@x.com");
  keyring->on_get = [&] { rig.run(finished(session->set_signed_in(view_of("veli@x.com"), veli))); };
  auto r = rig.run(read_prefs());
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_expired(r.error()));
  EXPECT_EQ(rig.run(session->current_access_token()), veli);
}

TEST_F(SessionManagerTest, EmptyEmailRenewsFromTheLegacyEntry) {
  sign_in_expired("", "default");
  auto r = rig.run(read_prefs());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rig.server.requests_to(kRefresh).size(), 1u);
  EXPECT_NE(keyring_text("default"), "<none>");
}

TEST_F(SessionManagerTest, WithoutAStoredRefreshTokenTheCallEndsExpiredButTheViewStays) {
  const std::string access = rig.server.issue_access_token("ali@x.com");
  rig.server.expire_access_token(access);
  rig.run(finished(session->set_signed_in(view_of("nobody@x.com"), access)));
  auto r = rig.run(read_prefs());
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_expired(r.error()));
  EXPECT_TRUE(rig.server.requests_to(kRefresh).empty());
  EXPECT_TRUE(rig.run(session->session_snapshot()).logged_in);
}

TEST_F(SessionManagerTest, StepUpVerifyAndDeviceKeyFollowTheView) {
  EXPECT_FALSE(rig.run(session->device_token_key()).has_value());
  rig.run(finished(session->set_signed_in(view_of(" Ali@X.com"), rig.server.issue_access_token("ali@x.com"))));
  EXPECT_EQ(rig.run(session->device_token_key()), "ali@x.com::device");
  auto init = rig.run(session->session_call([api = &session->client()](std::string t) {
    return api->start_step_up(std::move(t), "sms");
  }));
  ASSERT_TRUE(init.has_value());
  auto token = rig.run(session->step_up_verify("sms", "123456"));
  ASSERT_TRUE(token.has_value());
  EXPECT_FALSE(token->empty());
}

}  // namespace
