// The sign-in, registration, sign-out, session and security commands against
// the loopback product server, the real keyring and accounts.json in a
// temporary HOME.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/account_key.h"
#include "auth/auth_rig.h"
#include "auth/keyring_store.h"
#include "auth/saved_accounts.h"
#include "auth/session_manager.h"
#include "bulk/list_registry.h"
#include "commands/account/login.h"
#include "commands/account/logout.h"
#include "commands/account/registration.h"
#include "commands/account/security.h"
#include "commands/account/session.h"
#include "support/closed_port.h"
#include "support/keyring_oracle.h"
#include "support/scratch_home.h"

namespace {

namespace acc = dravik_zozo_derez::commands::account;
using namespace dravik_zozo_derez::auth;
using namespace auth_test;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using Json = acc::Json;

// Drives the account commands as the page would and then checks three places for the effect: the
// requests the model server recorded, the items in the keyring and the text of accounts.json. The
// fixture builds one signed-out session manager on the rig's client, and tests that need an
// unreachable server build another aimed at a closed port. Server answers can be scripted per
// path; otherwise the model answers. State carries over between the steps and table rows of a
// test, so their order matters.
constexpr const char* kLogin = "/api/v2/auth/login";
constexpr const char* kVerify = "/api/v2/auth/2fa/verify";
constexpr const char* kRefresh = "/api/v2/auth/refresh";
constexpr const char* kPrefs = "/api/v2/auth/security-preferences";

std::string keyring_text(const std::string& user) {
  return dravik_zozo_derez::testsupport::keyring_lookup(std::string(kKeyringService), user).value_or("<none>");
}

// Writes through the test helper instead of KeyringStore, so a test can set up an item without
// relying on the store it checks.
bool store_item(const std::string& user, const std::string& secret) {
  return dravik_zozo_derez::testsupport::keyring_store(std::string(kKeyringService), user, secret);
}

// Keeps the order in which the object lists its members. The expected lists are not alphabetical,
// so they also pin the order in which a command writes its answer.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Gives a task without a result a value, so that it can be passed to rig.run like the commands
// that return one.
asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

class AccountCommandsTest : public ::testing::Test {
 protected:
  AccountCommandsTest() {
    rig.server.add_account(ModelAccount{.email = " ALI@X.COM ", .password = "pw", .first_name = "Ali",
                                        .last_name = "Veli"});
    rig.server.add_account(ModelAccount{.email = "mfa@x.com", .password = "pw", .methods = {"phone_otp", "totp"}});
    // The client is moved out of the rig, so from here on requests must go through the session.
    session = std::make_unique<SessionManager>(rig.runtime().executor(), std::move(rig.client),
                                               std::make_shared<KeyringStore>());
  }

  // A signed-out session manager whose account client reaches `origin`.
  std::unique_ptr<SessionManager> make_session(const std::string& origin) {
    auto made = HttpAuthClient::create(rig.runtime(), ServerEndpoint{origin, rig.server.ca_file()});
    // Throws because a gtest ASSERT can only be used in a function that returns void.
    if (!made) throw std::runtime_error(made.error());
    return std::make_unique<SessionManager>(rig.runtime().executor(), std::move(*made),
                                            std::make_shared<KeyringStore>());
  }
  std::unique_ptr<SessionManager> offline_session() {
    return make_session(dravik_zozo_derez::testsupport::closed_origin());
  }

  // Both model accounts share this password, so callers choose only the address and the two
  // remember flags.
  acc::CommandAnswer login(const std::string& email, bool remember_me, bool remember_device) {
    return rig.run(acc::auth_login(*session, email, "pw", remember_me, remember_device));
  }

  // Members are built in this order and destroyed in reverse. The temporary HOME must be in place
  // before the rig and session exist, and must outlive them.
  ScratchHome home;
  AuthRig rig;
  std::unique_ptr<SessionManager> session;
};

TEST_F(AccountCommandsTest, RememberedLoginStoresTheTokenUnderTheKeyAndSavesTheAccount) {
  auto r = login(" ALI@X.COM ", true, false);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"kind", "logged_in", "email", "display_name", "is_admin",
                                                    "restore_hint"}));
  EXPECT_EQ((*r)["kind"], "authenticated");
  EXPECT_EQ((*r)["display_name"], "Ali Veli");
  // The address goes out as typed, blanks included. Only the local key and the saved entry are
  // tidied.
  EXPECT_EQ(rig.server.requests_to(kLogin).at(0).body,
            R"({"email":" ALI@X.COM ","password":"pw","remember_device":false})");
  // The key is the address without its outer blanks and in lower case.
  const std::string stored = keyring_text("ali@x.com");
  ASSERT_NE(stored, "<none>");
  // The stored token is the live one: a renewal sends it and the server takes it.
  ASSERT_TRUE(rig.run(session->session_token_refresh()).has_value());
  EXPECT_EQ(rig.server.requests_to(kRefresh).at(0).body, "{\"refresh_token\":\"" + stored + "\"}");
  const auto saved = load_saved_accounts();
  ASSERT_EQ(saved.size(), 1u);
  // Compares the whole file, layout included. The id is the key, while the email loses its blanks
  // but keeps its capitals. The login time varies, so it is taken from the loaded entry.
  EXPECT_EQ(read_text(home.data_dir() / "accounts.json"),
            "[\n  {\n    \"id\": \"ali@x.com\",\n    \"email\": \"ALI@X.COM\",\n    \"display_name\": \"Ali Veli\",\n"
            "    \"last_login\": \"" + saved[0].last_login + "\"\n  }\n]");
}

TEST_F(AccountCommandsTest, UnrememberedLoginWritesNoItemAndNoFile) {
  auto r = login(" ALI@X.COM ", false, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["kind"], "authenticated");
  EXPECT_EQ(keyring_text("ali@x.com"), "<none>");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "accounts.json"));
  // Not being remembered affects only what is written to the computer. The session itself is
  // signed in.
  EXPECT_TRUE(rig.run(session->session_snapshot()).logged_in);
}

TEST_F(AccountCommandsTest, SecondFactorStoresTheDeviceTokenOnlyWhenTheUserAskedForIt) {
  // The declined case must run first. Once the second round has stored a device token, a login no
  // longer asks for a second factor, and the mfa_required checks would fail.
  for (bool remember_device : {false, true}) {
    SCOPED_TRACE(remember_device);
    auto r = login("mfa@x.com", false, remember_device);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"kind", "challenge_token", "masked_phone", "methods",
                                                      "passkey_only", "expires_at"}));
    EXPECT_EQ((*r)["kind"], "mfa_required");
    EXPECT_EQ((*r)["methods"], Json::parse(R"(["phone_otp","totp"])"));
    if (!remember_device) {
      // A server that sends a device token although the user declined it.
      Json pair = Json::object();
      // The tokens are issued by the model server, so it accepts them later even though the answer
      // itself is scripted.
      pair["access_token"] = rig.server.issue_access_token("mfa@x.com");
      pair["refresh_token"] = rig.server.issue_refresh_token("mfa@x.com");
      pair["device_token"] = rig.server.issue_device_token("mfa@x.com");
      rig.server.script(kVerify, answer(200, pair.dump()));
    }
    auto v = rig.run(acc::auth_verify_mfa(*session, (*r)["challenge_token"].get<std::string>(), "phone_otp", "123456"));
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ((*v)["email"], "mfa@x.com");
    const std::string device = keyring_text("mfa@x.com::device");
    if (!remember_device) {
      // The choice made at login decides this, not the presence of a token in the server's answer.
      EXPECT_EQ(device, "<none>");
      continue;
    }
    ASSERT_NE(device, "<none>");
    // The next login sends it and needs no second factor.
    auto again = login("mfa@x.com", false, false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["kind"], "authenticated") << *again;
    const auto sent = Json::parse(rig.server.requests_to(kLogin).back().body);
    EXPECT_EQ(sent["device_token"], device);
  }
}

TEST_F(AccountCommandsTest, MethodsThePageMayNotUseAreRefusedBeforeAnyRequest) {
  struct Row {
    const char* method;
    const char* text;
  };
  // Method names are matched by exact case: "TOTP" is refused although "totp" is a valid method.
  // The passkey has its own text because the method is known but not offered here.
  const Row rows[] = {{"TOTP", "Geçersiz doğrulama yöntemi."},
                      {"passkey", "Passkey bu sürümde desteklenmiyor. Telefon veya TOTP ile devam edin."}};
  for (const Row& row : rows) {
    // The challenge token is made up. It does not matter, since the method is checked before
    // anything is sent.
    auto v = rig.run(acc::auth_verify_mfa(*session, "ch-1", row.method, "123456"));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), row.text);
    auto s = rig.run(acc::auth_resend_otp(*session, "ch-1", row.method));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), row.text);
  }
  EXPECT_TRUE(rig.server.requests().empty());
}

TEST_F(AccountCommandsTest, ResendAnswersBothKeys) {
  auto r = login("mfa@x.com", false, false);
  ASSERT_TRUE(r.has_value());
  auto s = rig.run(acc::auth_resend_otp(*session, (*r)["challenge_token"].get<std::string>(), "totp"));
  ASSERT_TRUE(s.has_value()) << s.error();
  // The masked phone is filled in even though the code was requested for totp, so the page can
  // rely on both keys.
  EXPECT_EQ(*s, Json::parse(R"({"masked_phone":"+90 5** *** ** 67","retry_after_seconds":60})"));
  EXPECT_EQ(Json::parse(rig.server.requests_to("/api/v2/auth/2fa/init").at(0).body)["method"], "totp");
}

TEST_F(AccountCommandsTest, RegistrationWithAFailedSetupStepEndsWithCompleteSetup) {
  // The blanks show what is trimmed: the address and names lose theirs and the blank phone becomes
  // empty, but the password is sent unchanged. Of the two flags, the first is the marketing
  // consent and the second asks to be remembered.
  acc::Registration form{" new@x.com ", " pw ", "  ", " Yeni ", "  ", false, true};
  auto reg = rig.run(acc::auth_register(*session, form));
  ASSERT_TRUE(reg.has_value()) << reg.error();
  EXPECT_EQ((*reg)["kind"], "otp_required");
  EXPECT_EQ(rig.server.requests_to("/api/v2/auth/register").at(0).body,
            R"({"email":"new@x.com","password":" pw ","first_name":"","last_name":"Yeni","phone":""})");
  // Changing the phone issues a new challenge token. The next step takes its token from this
  // answer and not from the registration.
  auto changed = rig.run(acc::auth_change_register_phone(*session, (*reg)["challenge_token"].get<std::string>(), " 5551112233 "));
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_FALSE(changed->contains("kind"));
  EXPECT_EQ((*changed)["masked_phone"], "+90 5** *** ** 00");

  // The scripted failure is used for one request. The later attempt reaches the model's own answer
  // and succeeds.
  rig.server.script("/api/v2/setup/complete", answer(500, R"({"error":"X"})"));
  auto verified = rig.run(acc::auth_verify_setup_otp(*session, (*changed)["challenge_token"].get<std::string>(), "123456"));
  ASSERT_TRUE(verified.has_value()) << verified.error();
  // The code was accepted and only the setup step failed, so this comes back as an answer with its
  // own kind and not as an error. The page can then offer to finish the setup without asking for
  // another code.
  EXPECT_EQ(*verified, Json::parse(R"({"kind":"complete_pending","message":"Giriş bilgileri doğrulanamadı."})"));
  EXPECT_FALSE(rig.run(session->session_snapshot()).logged_in);

  auto completed = rig.run(acc::auth_complete_setup(*session));
  ASSERT_TRUE(completed.has_value()) << completed.error();
  EXPECT_EQ((*completed)["kind"], "authenticated");
  EXPECT_EQ((*completed)["email"], "new@x.com");
  EXPECT_NE(keyring_text("new@x.com"), "<none>");  // remembered at registration
  const auto consents = rig.server.requests_to("/api/v2/users/me/preferences");
  // Setup was attempted twice, but the consent reached the server once.
  ASSERT_EQ(consents.size(), 1u);
  EXPECT_EQ(consents[0].body, R"({"marketing_consent":false})");
  // The tokens are used up: nothing is pending any more.
  auto again = rig.run(acc::auth_complete_setup(*session));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), kSignInAgain);
}

TEST_F(AccountCommandsTest, RegisterAnsweredWithTokensFailsPlainlyWhenSetupFailsAndCompletesLater) {
  rig.server.add_account(ModelAccount{.email = "tok@x.com", .password = "pw"});
  // Here registration hands over tokens at once, with no code step in between. That puts the
  // failing setup inside auth_register itself.
  Json tokens = Json::object();
  tokens["access_token"] = rig.server.issue_access_token("tok@x.com");
  tokens["refresh_token"] = rig.server.issue_refresh_token("tok@x.com");
  rig.server.script("/api/v2/auth/register", answer(200, tokens.dump()));
  rig.server.script("/api/v2/setup/complete", answer(500, R"({"error":"X"})"));
  acc::Registration form{"tok@x.com", "pw", "T", "K", "5551112233", true, false};
  auto reg = rig.run(acc::auth_register(*session, form));
  ASSERT_FALSE(reg.has_value());
  // Unlike the code step, registration reports the failed setup as an error. The tokens are still
  // kept, which is why auth_complete_setup works right after it.
  EXPECT_EQ(reg.error(), kNotVerified);
  auto completed = rig.run(acc::auth_complete_setup(*session));
  ASSERT_TRUE(completed.has_value()) << completed.error();
  EXPECT_EQ((*completed)["kind"], "authenticated");
}

TEST_F(AccountCommandsTest, LogoutWithTheServerStoppedClearsEverythingAndAnswersNull) {
  auto offline = offline_session();
  const std::string key = "ali@x.com";
  ASSERT_TRUE(store_item(key, "rt-old"));
  ASSERT_TRUE(store_item(device_token_name(key), "dt-old"));
  // An item under the older fixed name must go as well, or a later restore could sign the user in
  // again from it.
  ASSERT_TRUE(store_item("default", "rt-legacy"));
  save_account(" ALI@X.COM ", "Ali");
  save_account("other@x.com", "Other");
  // The signed-in state is set directly because a login cannot succeed against a closed port. The
  // status carries the server's spelling of the address, so logout has to derive the key from it.
  rig.run(finished(offline->set_signed_in(AuthStatus{true, " ALI@X.COM ", "Ali", false, "none"}, "at-1")));
  dravik_zozo_derez::bulk::BulkListRegistry lists;
  ASSERT_TRUE(dravik_zozo_derez::bulk::bulk_list_open_for(lists, key).has_value());
  // The frozen owner is a different account on purpose: logout clears it whoever it names.
  lists.with_fields([&](dravik_zozo_derez::bulk::BulkListFields& f) { f.frozen_owner = "other@x.com"; });

  auto r = rig.run(acc::auth_logout(*offline, &lists));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_null());
  for (const std::string& user : {key, device_token_name(key), std::string("default")}) {
    EXPECT_EQ(keyring_text(user), "<none>") << user;
  }
  const auto saved = load_saved_accounts();
  // Only the account that signed out leaves the saved list.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, "other@x.com");
  EXPECT_FALSE(lists.snapshot().current.has_value());
  EXPECT_FALSE(lists.snapshot().frozen_owner.has_value());
  EXPECT_FALSE(rig.run(offline->session_snapshot()).logged_in);
  EXPECT_FALSE(rig.run(offline->current_access_token()).has_value());
}

TEST_F(AccountCommandsTest, LogoutTellsTheServerWithTheRefreshTokenOrElseRevokesTheDevice) {
  struct Row {
    bool refresh;
    bool device;
    const char* path;  // the one request expected, or none
  };
  // With both tokens stored, the refresh token wins and the device is not revoked separately. With
  // only a device token the server is told to revoke it, and with neither there is nothing to
  // send.
  const Row rows[] = {{true, true, "/api/v2/auth/logout"},
                      {false, true, "/api/v2/auth/device/revoke"},
                      {false, false, nullptr}};
  // The rows lean on each other. The second expects no refresh token and the third no item at all,
  // which holds because each logout deletes what the row before it stored.
  for (const Row& row : rows) {
    // The server's log runs through all rows, so each row counts from its own starting point.
    const size_t before = rig.server.requests().size();
    if (row.refresh) { ASSERT_TRUE(store_item("ali@x.com", rig.server.issue_refresh_token(" ALI@X.COM "))); }
    if (row.device) { ASSERT_TRUE(store_item("ali@x.com::device", rig.server.issue_device_token(" ALI@X.COM "))); }
    rig.run(finished(session->set_signed_in(AuthStatus{true, " ALI@X.COM ", "Ali", false, "none"},
                                            rig.server.issue_access_token(" ALI@X.COM "))));
    // A null list registry is accepted; logout then has no bulk lists to clear.
    ASSERT_TRUE(rig.run(acc::auth_logout(*session, nullptr)).has_value());
    const auto seen = rig.server.requests();
    ASSERT_EQ(seen.size() - before, row.path ? 1u : 0u);
    if (row.path) { EXPECT_EQ(seen.back().path, row.path); }
    EXPECT_EQ(keyring_text("ali@x.com::device"), "<none>");
  }
}

TEST_F(AccountCommandsTest, RestoreFoldsEveryOutcomeIntoItsHint) {
  struct Row {
    const char* name;
    bool item;
    bool offline;
    int status;  // a scripted refresh answer, or 0 for the model's
    const char* body;
    const char* hint;
    bool kept;  // item and saved account still there: only when the server was not reached
  };
  // Any answer from the server that does not renew the session counts as expired, even a fault, a
  // gateway page or a success that cannot be read. Only a connection that never reached the server
  // gives "network" and leaves the stored data for another try.
  const Row rows[] = {
      {"no item", false, false, 0, "", "none", false},
      {"closed port", true, true, 0, "", "network", true},
      {"refused", true, false, 401, R"({"error":"INVALID_TOKEN"})", "expired", false},
      {"other refusal", true, false, 403, "{}", "expired", false},
      {"server fault", true, false, 500, "{}", "expired", false},
      {"bad gateway", true, false, 502, "<html>", "expired", false},
      {"garbled", true, false, 200, "<html>", "expired", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    save_account("ali@x.com", "Ali");
    if (row.item) { ASSERT_TRUE(store_item("ali@x.com", "rt-stale")); }
    if (row.status) rig.server.script(kRefresh, answer(row.status, row.body));
    // Each row gets its own signed-out manager, so no state in memory can influence the next
    // restore.
    auto fresh = make_session(row.offline ? dravik_zozo_derez::testsupport::closed_origin() : rig.server.origin());
    // Without an id the restore falls back to the saved list, which holds just this one account.
    auto r = rig.run(acc::restore_session(*fresh, std::nullopt));
    Json expected = Json::parse(R"({"logged_in":false,"email":"","display_name":"","is_admin":false})");
    expected["restore_hint"] = row.hint;
    EXPECT_EQ(r, expected);
    EXPECT_EQ(keyring_text("ali@x.com") != "<none>", row.kept);
    // The saved account goes only when a stored token was tried and failed. In the "no item" row
    // nothing was tried, so the entry stays although kept is false.
    EXPECT_EQ(load_saved_accounts().size(), row.kept || !row.item ? 1u : 0u);
    // Clears what the row may have left, such as the item of the closed-port row, so the next one
    // starts empty.
    KeyringStore().keychain_discard("ali@x.com");
    remove_saved_account("ali@x.com");
  }
}

TEST_F(AccountCommandsTest, RestoreFromTheLegacyEntryMovesItToTheAccountKey) {
  // The older entry holds a token the server accepts, while the saved account below has one that
  // will be refused. The two restores can therefore be told apart by their outcome.
  ASSERT_TRUE(store_item("default", rig.server.issue_refresh_token(" ALI@X.COM ")));
  save_account("zed@x.com", "Zed");
  // No saved account of this computer is the legacy one: an id of only blanks falls back to the list's first.
  ASSERT_TRUE(store_item("zed@x.com", "rt-zed"));
  rig.server.script(kRefresh, answer(401, "{}"));
  auto first = rig.run(acc::restore_session(*session, std::string("   ")));
  EXPECT_EQ(first["restore_hint"], "expired");
  // The refusal removes the only saved account. With the list empty, the next restore turns to the
  // older entry.
  EXPECT_TRUE(load_saved_accounts().empty());

  auto r = rig.run(acc::restore_session(*session, std::nullopt));
  EXPECT_EQ(r["logged_in"], true);
  // The status keeps the server's spelling of the address, while the keyring item and the saved id
  // use the tidied key.
  EXPECT_EQ(r["email"], " ALI@X.COM ");
  EXPECT_EQ(r["restore_hint"], "none");
  EXPECT_EQ(keyring_text("default"), "<none>");
  const std::string moved = keyring_text("ali@x.com");
  // One refresh request for each restore, so moving the entry to its new name cost no extra
  // renewal.
  EXPECT_EQ(rig.server.requests_to(kRefresh).size(), 2u);
  EXPECT_NE(moved, "<none>");
  const auto saved = load_saved_accounts();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.front().id, "ali@x.com");
  // Signed in now: a restore answers the status and sends nothing.
  const size_t before = rig.server.requests().size();
  // The id of another account is ignored while signed in. The answer equals the earlier status,
  // and no request goes out.
  EXPECT_EQ(rig.run(acc::restore_session(*session, std::string("other@x.com"))), r);
  EXPECT_EQ(rig.server.requests().size(), before);
}

TEST_F(AccountCommandsTest, ForgetAccountRemovesExactlyThatIdAndKeepsTheSession) {
  save_account("a@x.com", "A");
  save_account("b@x.com", "B");
  ASSERT_TRUE(store_item("a@x.com", "rt-a"));
  ASSERT_TRUE(login(" ALI@X.COM ", false, false).has_value());
  KeyringStore store;
  auto unchanged = acc::forget_account(store, "A@x.com");
  EXPECT_EQ(unchanged.size(), 2u);
  EXPECT_EQ(keyring_text("a@x.com"), "rt-a");
  auto after = acc::forget_account(store, "a@x.com");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["id"], "b@x.com");
  EXPECT_EQ(keys_of(after[0]), (std::vector<std::string>{"id", "email", "display_name", "last_login"}));
  // The command answers with the list as it stands after the removal, equal to what saved_accounts
  // reads afterwards.
  EXPECT_EQ(acc::saved_accounts(), after);
  EXPECT_EQ(keyring_text("a@x.com"), "<none>");
  EXPECT_TRUE(rig.run(acc::session_status(*session))["logged_in"].get<bool>());
}

TEST_F(AccountCommandsTest, StepUpCodesAreAnsweredWithoutARenewal) {
  // This is a remembered login, so a refresh token is stored and a renewal would be possible. That
  // gives the check for no refresh requests its meaning.
  ASSERT_TRUE(login(" ALI@X.COM ", true, false).has_value());
  struct Row {
    int status;
    const char* code;
    const char* text;
  };
  // A 401 can also mean an access token that has run out. The code in the body sets these two
  // apart, and they must reach the page as text instead of starting a renewal.
  const Row rows[] = {{401, "STEP_UP_REQUIRED", "Süreyi uzatmak için doğrulama kodu gerekir."},
                      {401, "STEP_UP_INVALID", "Doğrulama kodu geçersiz veya süresi dolmuş."},
                      {422, "INVALID_SESSION_DAYS", "Geçersiz oturum süresi."}};
  for (const Row& row : rows) {
    rig.server.script(kPrefs, answer(row.status, std::string(R"({"error":")") + row.code + R"("})"));
    auto r = rig.run(acc::security_prefs_set(*session, 30, std::nullopt));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), row.text);
  }
  // Counted over all three rows: none of the refusals led to a refresh request.
  EXPECT_TRUE(rig.server.requests_to(kRefresh).empty());
  // The whole change: a step-up code, its token, the new length.
  auto init = rig.run(acc::security_step_up_init(*session, "phone_otp"));
  ASSERT_TRUE(init.has_value()) << init.error();
  EXPECT_EQ(*init, Json::parse(R"({"method":"phone_otp","masked_phone":"+90 5** *** ** 67"})"));
  auto token = rig.run(acc::security_step_up_verify(*session, "phone_otp", "123456"));
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(keys_of(*token), std::vector<std::string>{"step_up_token"});
  auto set = rig.run(acc::security_prefs_set(*session, 30, (*token)["step_up_token"].get<std::string>()));
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(*set, Json::parse(R"({"desktop_session_days":30,"trusted_device":null})"));
  // The step-up token travels in a request header, taken unchanged from the verify answer.
  EXPECT_EQ(rig.server.requests_to(kPrefs).back().headers.at("x-step-up-token"), (*token)["step_up_token"].get<std::string>());
  // Reading the preferences back gives the same object, so the page can treat the answer to a
  // change as the current state.
  EXPECT_EQ(rig.run(acc::security_prefs_get(*session)), *set);
}

TEST_F(AccountCommandsTest, DeviceCommandsWithoutATokenOrAServer) {
  // Having no device token is a normal state, so it is answered with this object and not with an
  // error.
  const Json untrusted = Json::parse(R"({"trusted":false,"expires_at":null,"device_id":null})");
  // Signed out, then signed in without a device token: nothing is sent.
  EXPECT_EQ(rig.run(acc::security_device_status(*session)), untrusted);
  ASSERT_TRUE(login(" ALI@X.COM ", false, false).has_value());
  const size_t before = rig.server.requests().size();
  // The login above was made without asking to remember the device, so there is still no token to
  // ask the server about.
  EXPECT_EQ(rig.run(acc::security_device_status(*session)), untrusted);
  EXPECT_EQ(rig.server.requests().size(), before);
  // With a device token the server is asked.
  const std::string device = rig.server.issue_device_token(" ALI@X.COM ");
  ASSERT_TRUE(store_item("ali@x.com::device", device));
  auto status = rig.run(acc::security_device_status(*session));
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["trusted"], true);
  // Forgetting with the server down still deletes the local token.
  auto offline = offline_session();
  // The signed-in status supplies the address from which the device item's name is derived. The
  // access token is a placeholder, since the port is closed.
  rig.run(finished(offline->set_signed_in(AuthStatus{true, "ali@x.com", "Ali", false, "none"}, "at-1")));
  auto forgot = rig.run(acc::security_device_forget(*offline));
  ASSERT_TRUE(forgot.has_value());
  // The failed request is not reported: the command answers null, as logout does.
  EXPECT_TRUE(forgot->is_null());
  EXPECT_EQ(keyring_text("ali@x.com::device"), "<none>");
}

}  // namespace
