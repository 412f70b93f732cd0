// Direct-authority credentials through the commands, against a real keyring with secret-tool as the oracle.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/keyring_store.h"
#include "support/keyring_oracle.h"
#include "support/shell_rig.h"
#include "tsa/stored_credential.h"

namespace {

using namespace dravik_zozo_derez;
using Value = dravik_qes_core::json::Value;

Value call(dravik_test::ShellRig& rig, const std::string& cmd, const Value& args) {
  auto id = rig.send("main", cmd, args.dump());
  auto a = rig.host.wait_answer(id, std::chrono::seconds(60));
  EXPECT_TRUE(a);
  return a ? *a : Value();
}

TEST(TsaCredentialCommands, SetReplaceClearAsTheKeyringSeesIt) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_FAIL() << "run through ctest (private keyring)";
  dravik_test::ShellRig rig;
  const std::string service(auth::kKeyringService);
  const std::string url = "https://tsa.example.test/ts";
  const std::string key = "tsa-cred:" + url;

  Value a = call(rig, "tsa_set_custom_credential", {{"url", "  " + url + "\n"}, {"username", "ali"}, {"password", "s\"1"}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_EQ(testsupport::keyring_lookup(service, key), std::optional<std::string>(R"({"u":"ali","p":"s\"1"})"));
  EXPECT_EQ(a.dump().find("s\\\"1"), std::string::npos);

  // A second value for the same URL replaces the first; an empty password is kept as it is.
  a = call(rig, "tsa_set_custom_credential", {{"url", url}, {"username", " veli "}, {"password", ""}});
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(testsupport::keyring_item_count(service, key), 1);
  EXPECT_EQ(testsupport::keyring_lookup(service, key), std::optional<std::string>(R"({"u":" veli ","p":""})"));

  auth::KeyringStore store;
  auto loaded = tsa::tsa_credential_load(store, url + " ");
  ASSERT_TRUE(std::holds_alternative<tsa::CredWire>(loaded));
  EXPECT_EQ(std::get<tsa::CredWire>(loaded).user, " veli ");
  // Another written form of the URL is another entry.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(tsa::tsa_credential_load(store, url + "/")));

  a = call(rig, "tsa_clear_custom_credential", {{"url", url}});
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(testsupport::keyring_lookup(service, key), std::nullopt);
  // Clearing what is not there succeeds.
  a = call(rig, "tsa_clear_custom_credential", {{"url", url}});
  EXPECT_EQ(a["ok"], true);
}

}  // namespace
