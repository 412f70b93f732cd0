// Without a reachable Secret Service every keyring operation is a store
// failure, never "no entry", and only sign-ins that are not remembered work.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/auth_rig.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "auth/sign_in.h"
#include "commands/account/login.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez::auth;
using namespace auth_test;

// Called before this process first reaches a session bus.
void no_session_bus() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dravik-no-bus", 1);
  ::unsetenv("DISPLAY");
}

TEST(KeyringUnavailable, EveryOperationFailsWithTheStoresText) {
  no_session_bus();
  KeyringStore store;
  const auto got = store.keychain_get("ali@x.com");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("keyring: ")) << got.error();
  const auto set = store.keychain_set("ali@x.com", "rt");
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().starts_with("keyring: ")) << set.error();
  const auto del = store.keychain_delete("ali@x.com");
  ASSERT_FALSE(del.has_value());
  EXPECT_TRUE(del.error().starts_with("keyring: ")) << del.error();
  store.keychain_discard("ali@x.com");  // ignores the failure
}

TEST(KeyringUnavailable, RememberedSignInFailsAsUnreachableAndAnUnrememberedOneWorks) {
  no_session_bus();
  dravik_zozo_derez::testsupport::ScratchHome home;
  AuthRig rig;
  rig.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw"});
  SessionManager session(rig.runtime().executor(), std::move(rig.client), std::make_shared<KeyringStore>());
  const TokenPair pair{rig.server.issue_access_token("ali@x.com"), rig.server.issue_refresh_token("ali@x.com"),
                       std::nullopt};
  session.remember_me = true;
  auto remembered = rig.run(establish_session(session, pair));
  ASSERT_FALSE(remembered.has_value());
  EXPECT_EQ(auth_error_message(remembered.error()), kUnreachable);
  EXPECT_FALSE(rig.run(session.session_snapshot()).logged_in);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "accounts.json"));
  session.remember_me = false;
  auto plain = rig.run(establish_session(session, pair));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(rig.run(session.session_snapshot()).logged_in);
}

TEST(KeyringUnavailable, LoginCommandRememberedFailsAndStaysSignedOut) {
  no_session_bus();
  dravik_zozo_derez::testsupport::ScratchHome home;
  AuthRig rig;
  rig.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw"});
  SessionManager session(rig.runtime().executor(), std::move(rig.client), std::make_shared<KeyringStore>());
  auto remembered = rig.run(dravik_zozo_derez::commands::account::auth_login(session, "ali@x.com", "pw", true, false));
  ASSERT_FALSE(remembered.has_value());
  EXPECT_EQ(remembered.error(), kUnreachable);
  EXPECT_FALSE(rig.run(session.session_snapshot()).logged_in);
  auto plain = rig.run(dravik_zozo_derez::commands::account::auth_login(session, "ali@x.com", "pw", false, false));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)["kind"], "authenticated");
  EXPECT_TRUE(rig.run(session.session_snapshot()).logged_in);
}

}  // namespace
