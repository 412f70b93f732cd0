// Sign-in completion against the loopback product server, the real keyring
// and accounts.json in a temporary HOME.
#include <gtest/gtest.h>

#include <string>

#include "auth/auth_rig.h"
#include "auth/keyring_store.h"
#include "auth/saved_accounts.h"
#include "auth/session_manager.h"
#include "auth/sign_in.h"
#include "support/keyring_oracle.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez::auth;
using namespace auth_test;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;

std::string keyring_text(const std::string& user) {
  return dravik_zozo_derez::testsupport::keyring_lookup(std::string(kKeyringService), user).value_or("<none>");
}

class SignInCompletionTest : public ::testing::Test {
 protected:
  // The upper-case email and the blanks around the first name are deliberate: they show that the
  // keyring key is lower-cased, the view keeps the email as the server gave it, and the display
  // name is trimmed. The client is moved into the session, so tests reach it through the session
  // from then on.
  SignInCompletionTest() {
    rig.server.add_account(ModelAccount{.email = "ALI@X.COM", .password = "pw", .first_name = " Ali ",
                                        .last_name = "Veli"});
    session = std::make_unique<SessionManager>(rig.runtime().executor(), std::move(rig.client),
                                               std::make_shared<KeyringStore>());
  }

  // Takes both tokens straight from the server model, so no login request is needed and the server
  // will accept them.
  TokenPair pair_of(const std::string& email) {
    return TokenPair{rig.server.issue_access_token(email), rig.server.issue_refresh_token(email), std::nullopt};
  }

  // Declaration order matters: the session runs on the rig's executor, so it is declared last and
  // destroyed first.
  ScratchHome home;
  AuthRig rig;
  std::unique_ptr<SessionManager> session;
};

TEST_F(SignInCompletionTest, RememberedSignInStoresTheTokenAndTheSavedAccount) {
  session->remember_me = true;
  const TokenPair pair = pair_of("ALI@X.COM");
  auto view = rig.run(establish_session(*session, pair));
  ASSERT_TRUE(view.has_value()) << auth_error_debug(view.error());
  EXPECT_TRUE(view->logged_in);
  EXPECT_EQ(view->email, "ALI@X.COM");
  EXPECT_EQ(view->display_name, "Ali Veli");
  EXPECT_EQ(keyring_text("ali@x.com"), pair.refresh_token);
  EXPECT_EQ(rig.run(session->current_access_token()), pair.access_token);
  const auto saved = load_saved_accounts();
  ASSERT_EQ(saved.size(), 1u);
  // The whole file is compared, spacing included. Only last_login varies between runs, so it is
  // taken from the loaded account and its value is not itself checked.
  EXPECT_EQ(read_text(home.data_dir() / "accounts.json"),
            "[\n  {\n    \"id\": \"ali@x.com\",\n    \"email\": \"ALI@X.COM\",\n    \"display_name\": \"Ali Veli\",\n"
            "    \"last_login\": \"" + saved[0].last_login + "\"\n  }\n]");
}

TEST_F(SignInCompletionTest, UnrememberedSignInWritesNoItemAndNoFile) {
  // remember_me is left as the session starts with it; the sign-in then lives in memory only.
  const TokenPair pair = pair_of("ALI@X.COM");
  auto view = rig.run(establish_session(*session, pair));
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(rig.run(session->session_snapshot()).logged_in);
  EXPECT_EQ(keyring_text("ali@x.com"), "<none>");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "accounts.json"));
}

TEST_F(SignInCompletionTest, ProfileWithoutEmailKeepsTheTokenUnderDefaultAndSavesNoAccount) {
  rig.server.add_account(ModelAccount{.email = "", .password = "pw"});
  session->remember_me = true;
  const TokenPair pair = pair_of("");
  ASSERT_TRUE(rig.run(establish_session(*session, pair)).has_value());
  // With no email to build a key from, the token goes to "default", and an item under an empty
  // user name must not appear.
  EXPECT_EQ(keyring_text("default"), pair.refresh_token);
  EXPECT_EQ(keyring_text(""), "<none>");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "accounts.json"));
}

TEST_F(SignInCompletionTest, FailedProfileChangesNothing) {
  // Remembering is on, so a missing keyring item can only come from the failed profile request and
  // not from the flag.
  session->remember_me = true;
  rig.server.script("/api/v2/auth/me", answer(500, "{}"));
  auto view = rig.run(establish_session(*session, pair_of("ALI@X.COM")));
  ASSERT_FALSE(view.has_value());
  EXPECT_FALSE(rig.run(session->session_snapshot()).logged_in);
  EXPECT_EQ(keyring_text("ali@x.com"), "<none>");
}

TEST_F(SignInCompletionTest, FailedSetupStaysPendingAndCompletesLaterSendingTheConsentOnce) {
  {
    auto set_consent = [](SessionManager& s) -> asio::awaitable<bool> {
      auto lock = co_await s.session_lock().scoped_lock();
      // False is an answer to be sent, not the lack of one: the request checked at the end carries
      // it. The state is changed under the session lock.
      s.state().pending_marketing_consent = false;
      co_return true;
    };
    rig.run(set_consent(*session));
  }
  // The scripted error serves one request, so the second attempt below gets the server's normal
  // answer.
  rig.server.script("/api/v2/setup/complete", answer(500, R"({"error":"X"})"));
  const TokenPair pair = pair_of("ALI@X.COM");
  auto first = rig.run(finish_setup(*session, pair));
  ASSERT_TRUE(std::holds_alternative<SetupPending>(first));
  auto pending = [](SessionManager& s) -> asio::awaitable<std::optional<TokenPair>> {
    // The lock is held while the pair is copied out, so the test gets its own copy and not a view
    // into shared state.
    auto lock = co_await s.session_lock().scoped_lock();
    co_return s.state().pending_tokens;
  };
  auto kept = rig.run(pending(*session));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->access_token, pair.access_token);
  auto second = rig.run(finish_setup(*session, *kept));
  ASSERT_TRUE(std::holds_alternative<AuthStatus>(second));
  EXPECT_TRUE(std::get<AuthStatus>(second).logged_in);
  EXPECT_FALSE(rig.run(pending(*session)).has_value());
  const auto consents = rig.server.requests_to("/api/v2/users/me/preferences");
  // The count covers both attempts, so a retry that sent the consent again would make it 2.
  ASSERT_EQ(consents.size(), 1u);
  EXPECT_EQ(consents[0].body, R"({"marketing_consent":false})");
  EXPECT_EQ(consents[0].method, "PATCH");
}

}  // namespace
