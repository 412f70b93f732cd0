// The keyring store against a real gnome-keyring in a private D-Bus session,
// with secret-tool as the independent reader and writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "auth/keyring_store.h"
#include "support/keyring_oracle.h"

namespace {

using dravik_zozo_derez::auth::kKeyringService;
using dravik_zozo_derez::auth::KeyringStore;
using dravik_zozo_derez::testsupport::keyring_item_count;
using dravik_zozo_derez::testsupport::keyring_store;

const std::string kService(kKeyringService);

std::string oracle_lookup(const std::string& user) {
  return dravik_zozo_derez::testsupport::keyring_lookup(kService, user).value_or("<none>");
}

class KeyringStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_FAIL() << "run through ctest: the suite needs the private keyring session of its launcher";
    }
  }
  KeyringStore store;
};

TEST_F(KeyringStoreTest, WrittenSecretIsWhatTheOracleReads) {
  const struct {
    std::string user;
    std::string secret;
  } rows[] = {
      {"ali@x.com", "rt-1.abc"},
      {"ali@x.com::device", "device-token"},
      {"şule@örnek.com.tr", "ğüşiöç İ token"},
      {"default", "legacy"},
      {"tsa-cred:https://tsa.example/ts?x=1", "{\"u\":\"n\",\"p\":\"s\"}"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(store.keychain_set(row.user, row.secret)) << row.user;
    EXPECT_EQ(oracle_lookup(row.user), row.secret) << row.user;
  }
  // Each user name is its own entry.
  EXPECT_EQ(store.keychain_get("ali@x.com").value(), "rt-1.abc");
  EXPECT_EQ(store.keychain_get("ali@x.com::device").value(), "device-token");
}

TEST_F(KeyringStoreTest, ReadsWhatTheOracleStoredAndReplacesIt) {
  ASSERT_TRUE(keyring_store(kService, "veli@x.com", "from-oracle"));
  EXPECT_EQ(store.keychain_get("veli@x.com").value(), "from-oracle");
  ASSERT_EQ(keyring_item_count(kService, "veli@x.com"), 1);
  ASSERT_TRUE(store.keychain_set("veli@x.com", "newer"));
  EXPECT_EQ(keyring_item_count(kService, "veli@x.com"), 1);  // replaced, not added beside
  EXPECT_EQ(oracle_lookup("veli@x.com"), "newer");
  EXPECT_EQ(store.keychain_get("veli@x.com").value(), "newer");
}

// Another tool's item that the pair finds but our write does not replace (it carries one more attribute): after
// a new secret there is one item of the pair, holding it, so a lookup cannot return the other tool's value.
TEST_F(KeyringStoreTest, ANewSecretLeavesOneItemBesideAnotherToolsCopy) {
  ASSERT_EQ(std::system(("printf theirs | secret-tool store --label=other service " + kService +
                         " username ayse@x.com application other-tool")
                            .c_str()),
            0);
  ASSERT_TRUE(store.keychain_set("ayse@x.com", "newest"));
  EXPECT_EQ(keyring_item_count(kService, "ayse@x.com"), 1);
  EXPECT_EQ(oracle_lookup("ayse@x.com"), "newest");
  EXPECT_EQ(store.keychain_get("ayse@x.com").value(), "newest");
}

// A write the keyring refuses (locked, and no prompt can be answered) keeps the stored item: the refresh token,
// device token or timestamp credential is not removed ahead of a replacement that then fails.
TEST_F(KeyringStoreTest, AFailedWriteKeepsTheStoredItem) {
  ASSERT_TRUE(store.keychain_set("mehmet@x.com", "kept"));
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
  EXPECT_FALSE(store.keychain_set("mehmet@x.com", "replacement"));
  // Listed without its secret while locked: the item is still there.
  EXPECT_EQ(keyring_item_count(kService, "mehmet@x.com"), 1);
}

TEST_F(KeyringStoreTest, MissingEntryReadsAsNothingAndDeletesAsSuccess) {
  const auto got = store.keychain_get("never@x.com");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(store.keychain_delete("never@x.com"));
}

TEST_F(KeyringStoreTest, DeleteRemovesOnlyThatEntry) {
  ASSERT_TRUE(store.keychain_set("a@x.com", "one"));
  ASSERT_TRUE(store.keychain_set("a@x.com::device", "two"));
  ASSERT_TRUE(store.keychain_delete("a@x.com"));
  EXPECT_EQ(oracle_lookup("a@x.com"), "<none>");
  EXPECT_FALSE(store.keychain_get("a@x.com").value().has_value());
  EXPECT_EQ(oracle_lookup("a@x.com::device"), "two");
  store.keychain_discard("a@x.com::device");
  EXPECT_EQ(oracle_lookup("a@x.com::device"), "<none>");
}

}  // namespace
