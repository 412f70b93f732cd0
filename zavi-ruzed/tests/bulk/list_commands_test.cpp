// bulk_list_open and bulk_list_reactivate against the loopback product server with an injected list clock:
// signed out, replacing lists, freezing, the step-up decision before any request, and the second check.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auth/auth_rig.h"
#include "auth/client/auth_error.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "bulk/list_session.h"
#include "commands/bulk_list.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez;
using dravik_zozo_derez::testsupport::ScratchHome;

constexpr const char* kVerifyPath = "/api/v2/auth/step-up/verify";
constexpr const char* kLoginText = "İmzalamak için lütfen önce giriş yapın.";

// A credential store with nothing in it: reads succeed with no value, and writes and deletes
// succeed without keeping anything. The session therefore holds just what a test gives it through
// sign_in.
class EmptyStore final : public auth::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view) override {
    return std::optional<std::string>();
  }
  std::expected<void, std::string> keychain_set(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> keychain_delete(std::string_view) override { return {}; }
};

// Time stands still until a test calls advance, so the 1800 s idle limit and the 28800 s lifetime
// can be hit to the second.
class StepClock final : public bulk::ListClock {
 public:
  bulk::ClockStamp now() const override { return stamp; }
  void advance(std::int64_t secs) {
    // The wall reading counts in 100 ns ticks, 10,000,000 to a second. The wall and monotonic
    // readings move together here, so both give the same elapsed time.
    stamp.wall += secs * 10'000'000;
    stamp.mono_secs += static_cast<std::uint64_t>(secs);
  }
  bulk::ClockStamp stamp{133'000'000'000'000'000, 100, 0};
};

// Wraps a task without a result so that it yields a value, which lets rig_.run drive it like the
// commands that do return something.
asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

// Joins a real session and loopback server to a list registry on a hand-moved clock. The session
// takes over the rig's client in the constructor, so rig_.client must not be used afterwards.
// Members are destroyed in reverse order, which ends session_ before the rig_ whose executor it
// was given.
class BulkListCommands : public ::testing::Test {
 protected:
  BulkListCommands() {
    rig_.server.add_account(auth_test::ModelAccount{.email = "ali@x.com", .password = "pw"});
    rig_.server.add_account(auth_test::ModelAccount{.email = "bob@x.com", .password = "pw"});
    session_ = std::make_unique<auth::SessionManager>(rig_.runtime().executor(), std::move(rig_.client),
                                                      std::make_shared<EmptyStore>());
  }
  // Puts the session straight into the signed-in state with a token issued by the server, without
  // a login exchange. A second call with another address switches the account while the lists stay
  // as they are.
  void sign_in(const std::string& email) {
    rig_.run(finished(session_->set_signed_in(auth::AuthStatus{true, email, "Ad", false, "none"},
                                              rig_.server.issue_access_token(email))));
  }
  std::expected<std::string, std::string> open() { return rig_.run(commands::bulk_list_open(*session_, lists_)); }
  std::expected<void, std::string> reactivate(const std::string& id, const std::string& code) {
    return rig_.run(commands::bulk_list_reactivate(*session_, lists_, id, "phone_otp", code));
  }
  // Runs bulk_list_check on the registry's fields without going through a command. No value means
  // the list passed; the found list itself is dropped, as these tests need just the verdict.
  std::optional<bulk::BulkListError> check(const std::string& id, const std::string& owner) {
    const auto now = lists_.now();
    return lists_.with_fields([&](bulk::BulkListFields& f) -> std::optional<bulk::BulkListError> {
      auto r = bulk::bulk_list_check(f, id, owner, now);
      if (!r) return r.error();
      return std::nullopt;
    });
  }
  // Counts the step-up requests that reached the server, which is how the tests tell a local
  // refusal from one made by the server.
  std::size_t verify_requests() { return rig_.server.requests_to(kVerifyPath).size(); }
  std::string text(bulk::BulkListError e) { return std::string(bulk::bulk_list_error_message(e)); }

  ScratchHome home_;
  auth_test::AuthRig rig_;
  std::unique_ptr<auth::SessionManager> session_;
  std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
  // Built from clock_, so it has to stay declared after it.
  bulk::BulkListRegistry lists_{clock_};
};

TEST_F(BulkListCommands, SignedOutGetsTheLoginTextAndNoList) {
  auto r = open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kLoginText);
  EXPECT_FALSE(lists_.snapshot().current);
  // The sign-in state is looked at before the id or the code, so even an unknown id gets the login
  // text and nothing is sent.
  auto re = reactivate("x", "123456");
  ASSERT_FALSE(re);
  EXPECT_EQ(re.error(), kLoginText);
  EXPECT_EQ(verify_requests(), 0u);
}

TEST_F(BulkListCommands, OnlyTheLastOpenedListPasses) {
  sign_in("ali@x.com");
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(second->size(), 32u);
  // The registry holds one current list. Opening the second dropped the first, whose id is now
  // unknown even to its own owner.
  EXPECT_EQ(check(*first, "ali@x.com"), bulk::BulkListError::NotFound);
  EXPECT_EQ(check(*second, "ali@x.com"), std::nullopt);
}

TEST_F(BulkListCommands, IdleListFreezesForItsOwnerAndAnotherAccountReplacesIt) {
  sign_in("ali@x.com");
  auto id = open();
  ASSERT_TRUE(id);
  // Exactly 1800 idle seconds is already enough to freeze. Nothing looks at the list between this
  // step and the next open, so that open has to notice the idle time itself.
  clock_->advance(1800);
  auto again = open();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), text(bulk::BulkListError::Frozen));
  // A refused open leaves the old list in place, so its id can still be used for the step-up.
  EXPECT_EQ(lists_.snapshot().current->id, *id);

  sign_in("bob@x.com");
  // The freeze belongs to an account, not to the registry: another account opens freely, and its
  // new list takes the place of the frozen one.
  auto bobs = open();
  ASSERT_TRUE(bobs);
  EXPECT_EQ(lists_.snapshot().current->owner, "bob@x.com");
  EXPECT_EQ(lists_.snapshot().frozen_owner, "ali@x.com");  // the first account's marker stays
}

TEST_F(BulkListCommands, StepUpThawsAFrozenListOnlyWithTheRightCode) {
  sign_in("ali@x.com");
  auto id = open();
  ASSERT_TRUE(id);
  // 1900 s is past the idle limit of 1800 s but well inside the lifetime of 28800 s, so the list
  // is frozen and can still be revived.
  clock_->advance(1900);
  auto wrong = reactivate(*id, "000000");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(verify_requests(), 1u);
  EXPECT_FALSE(wrong.error().empty());
  // The refusal must carry the reason for the failed code and not the general frozen text, or the
  // user could not tell that the code was wrong.
  EXPECT_NE(wrong.error(), text(bulk::BulkListError::Frozen));
  EXPECT_EQ(lists_.snapshot().frozen_owner, "ali@x.com");  // still frozen

  auto right = reactivate(*id, "123456");
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(verify_requests(), 2u);
  EXPECT_FALSE(lists_.snapshot().frozen_owner);
  // A successful step-up also restarts the idle count. Without that, the 1900 s already passed
  // would freeze the list again at the next check.
  EXPECT_EQ(lists_.snapshot().current->touched_at, clock_->stamp);
  // Thawed: the list passes its check again.
  clock_->advance(10);
  EXPECT_EQ(check(lists_.snapshot().current->id, "ali@x.com"), std::nullopt);
}

TEST_F(BulkListCommands, AWrongCodeGivesTheServersTextAfterOneRequest) {
  sign_in("ali@x.com");
  auto id = open();
  ASSERT_TRUE(id);
  clock_->advance(1800);
  // The text the account client gives for the same refusal.
  auto direct = rig_.run(session_->step_up_verify("phone_otp", "999999"));
  ASSERT_FALSE(direct);
  const std::string expected = auth::client::auth_error_message(direct.error());
  // Taken after the direct call, which already sent one request of its own; the comparison below
  // then counts reactivate alone.
  const std::size_t before = verify_requests();
  auto wrong = reactivate(*id, "000000");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), expected);
  EXPECT_EQ(verify_requests(), before + 1);
}

TEST_F(BulkListCommands, AnExpiredListIsRefusedWithoutARequest) {
  sign_in("ali@x.com");
  auto id = open();
  ASSERT_TRUE(id);
  clock_->advance(28800);
  // The code is right, yet the lifetime has run out at 28800 s. That is decided locally, so no
  // step-up is spent on a list that cannot come back.
  auto expired = reactivate(*id, "123456");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), text(bulk::BulkListError::Expired));
  EXPECT_EQ(verify_requests(), 0u);
}

TEST_F(BulkListCommands, AClosedFrozenListWithTheRightCodeThawsTheAccount) {
  sign_in("ali@x.com");
  auto id = open();
  ASSERT_TRUE(id);
  clock_->advance(1800);
  // Close runs the idle check before it removes the list. This is what sets the freeze marker
  // here, since nothing else has looked at the list since it was opened.
  commands::bulk_list_close(lists_, *id);
  EXPECT_FALSE(lists_.snapshot().current);
  EXPECT_EQ(lists_.snapshot().frozen_owner, "ali@x.com");
  // The id no longer names a list, but the signed-in account is still marked frozen. That alone
  // lets the request go to the server, and success clears the marker without bringing a list back.
  auto r = reactivate(*id, "123456");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(lists_.snapshot().frozen_owner);
  EXPECT_EQ(verify_requests(), 1u);
  EXPECT_TRUE(open());  // the account may open again
}

TEST_F(BulkListCommands, AnotherAccountsListIsNotReactivated) {
  sign_in("bob@x.com");
  auto bobs = open();
  ASSERT_TRUE(bobs);
  sign_in("ali@x.com");
  // The list is current and not idle, but it belongs to the other account, so the right code makes
  // no difference.
  auto r = reactivate(*bobs, "123456");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), text(bulk::BulkListError::NotOwner));
  // Not frozen and no list of that id: refused before the server too.
  auto unknown = reactivate("ffffffffffffffffffffffffffffffff", "123456");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), text(bulk::BulkListError::NotFound));
  // Covers both refusals above: neither the foreign list nor the unknown id led to a step-up
  // request.
  EXPECT_EQ(verify_requests(), 0u);
}

}  // namespace
