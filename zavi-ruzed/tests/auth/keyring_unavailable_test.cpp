// Without a reachable Secret Service every keyring operation is a store failure, never "no entry".
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/keyring_store.h"

namespace {

using dravik_zozo_derez::auth::KeyringStore;

TEST(KeyringUnavailable, EveryOperationFailsWithTheStoresText) {
  // Set before this process first reaches the session bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dravik-no-bus", 1);
  ::unsetenv("DISPLAY");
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

}  // namespace
