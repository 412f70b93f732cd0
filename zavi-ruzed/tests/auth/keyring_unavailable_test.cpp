// Without a reachable Secret Service every keyring operation is a store
// failure, never "no entry"; a remembered sign-in still signs in, without
// remembering, and says so instead of blaming the network.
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

// The get must return an error here, not an empty optional: an empty optional would tell the
// caller that no entry exists. The "keyring: " prefix shows that the text comes from the store.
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
  // Returns nothing to check, so the test only needs the call to come back although the bus is
  // away.
  store.keychain_discard("ali@x.com");  // ignores the failure
}

// Establishes the session twice from the same token pair, with remember_me on and then off. Both
// runs must end signed in; only the first carries the notice.
TEST(KeyringUnavailable, RememberedSignInSignsInWithoutRememberingAndSaysSo) {
  no_session_bus();
  // Declared before the rig and the session, so it is destroyed after them and its directory
  // outlives both.
  dravik_zozo_derez::testsupport::ScratchHome home;
  AuthRig rig;
  rig.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw"});
  // The client is moved into the session here, so from now on calls must go through the session;
  // the rig still supplies the server and run.
  SessionManager session(rig.runtime().executor(), std::move(rig.client), std::make_shared<KeyringStore>());
  const TokenPair pair{rig.server.issue_access_token("ali@x.com"), rig.server.issue_refresh_token("ali@x.com"),
                       std::nullopt};
  session.remember_me = true;
  auto remembered = rig.run(establish_session(session, pair));
  ASSERT_TRUE(remembered.has_value());
  // The store failure travels inside a successful result, as a notice, and does not turn the
  // sign-in into an error.
  EXPECT_EQ(remembered->remember_notice, std::optional<std::string>(kNotRememberedText));
  EXPECT_TRUE(rig.run(session.session_snapshot()).logged_in);
  // Nothing says this computer remembers the account.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "accounts.json"));
  // Read the double negative as "the key is present in the JSON".
  EXPECT_FALSE(auth_status_json(*remembered).dump().find("remember_notice") == std::string::npos);
  session.remember_me = false;
  auto plain = rig.run(establish_session(session, pair));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->remember_notice);
  // Without a notice the key is left out of the JSON altogether, not written as null.
  EXPECT_EQ(auth_status_json(*plain).dump().find("remember_notice"), std::string::npos);
  EXPECT_TRUE(rig.run(session.session_snapshot()).logged_in);
}

// Checks the same rule one level higher, from e-mail and password through the login command to its
// JSON answer. The two calls differ only in the fourth argument, which asks for remembering.
TEST(KeyringUnavailable, LoginCommandRememberedSignsInWithTheNoticeNotTheNetworkText) {
  no_session_bus();
  dravik_zozo_derez::testsupport::ScratchHome home;
  AuthRig rig;
  rig.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw"});
  SessionManager session(rig.runtime().executor(), std::move(rig.client), std::make_shared<KeyringStore>());
  auto remembered = rig.run(dravik_zozo_derez::commands::account::auth_login(session, "ali@x.com", "pw", true, false));
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ((*remembered)["kind"], "authenticated");
  // If the notice is missing, the test stops here and prints the whole answer, before the next
  // line reads the key.
  ASSERT_TRUE(remembered->contains("remember_notice")) << remembered->dump();
  EXPECT_EQ(remembered->at("remember_notice"), kNotRememberedText);
  EXPECT_EQ(remembered->at("logged_in"), true);
  EXPECT_TRUE(rig.run(session.session_snapshot()).logged_in);
  auto plain = rig.run(dravik_zozo_derez::commands::account::auth_login(session, "ali@x.com", "pw", false, false));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)["kind"], "authenticated");
  EXPECT_TRUE(rig.run(session.session_snapshot()).logged_in);
}

}  // namespace
