/*
 * Ties one mobile signature to the account that started it and waits for the phone's approval.
 * MobilAccountGuard compares the current key with the expected one before it hands a call to the
 * wrapped API. When approval_wait polls through the guard, a changed account comes back as
 * ACCOUNT_CHANGED, which ends the wait at once. After the wait, wait_end_needs_abandon tells
 * whether an abandon request should follow.
 */
#include "mobil/account_guard.h"

#include <algorithm>
#include <utility>

#include "auth/account_key.h"
#include "auth/session_manager.h"

namespace dravik_zozo_derez::mobil {
namespace {

// Holds a reference, so the session manager must outlive this source.
class SessionKeys final : public AccountKeySource {
 public:
  explicit SessionKeys(auth::SessionManager& session) : session_(session) {}
  asio::awaitable<std::optional<std::string>> current_key() override {
    auth::AuthStatus view = co_await session_.session_snapshot();
    if (!view.logged_in) co_return std::nullopt;
    std::string key = auth::account_key(view.email);
    // An empty key counts as no account; otherwise it could match an empty expected key.
    if (key.empty()) co_return std::nullopt;
    co_return key;
  }

 private:
  auth::SessionManager& session_;
};

// Codes that leave the outcome of the signature open, so polling goes on; any other error code
// ends the wait.
bool passing_trouble(const std::string& code) {
  return code == "MOBIL_ZOZO_ERROR" || code == "MOBIL_ZOZO_UNAVAILABLE" || code == "NETWORK" || code == "BLOCKED" ||
         code == "RATE_LIMITED";
}

}  // namespace

std::shared_ptr<AccountKeySource> session_key_source(auth::SessionManager& session) {
  return std::make_shared<SessionKeys>(session);
}

MobilZozoError account_changed_error() {
  return {"ACCOUNT_CHANGED",
          "Oturumdaki hesap değişti. Mobil imza işlemi durduruldu. Telefonunuzda bir imza isteği görünürse reddedin."};
}
// wait_end_needs_abandon recognises this code and TIMEOUT by their text, so a rename has to be
// made there too.
MobilZozoError abandoned_error() {
  return {"ABANDONED", "İşlemden vazgeçtiniz. Telefonunuzda istek hâlâ görünüyorsa reddedin."};
}
MobilZozoError timeout_error() {
  return {"TIMEOUT", "Süre doldu. Telefonunuzda onay verilmedi. Lütfen tekrar deneyin."};
}

// False also when nobody is signed in, so signing out stops the calls just as switching accounts
// does.
asio::awaitable<bool> MobilAccountGuard::same_account() {
  std::optional<std::string> now = co_await keys_->current_key();
  co_return now && *now == expected_;
}

asio::awaitable<MobilResult<MobilOptionsInfo>> MobilAccountGuard::options() {
  const bool same = co_await same_account();
  if (!same) co_return std::unexpected(account_changed_error());
  co_return co_await inner_->options();
}

asio::awaitable<MobilResult<MobilPrepared>> MobilAccountGuard::prepare(MobilOperator op) {
  const bool same = co_await same_account();
  if (!same) co_return std::unexpected(account_changed_error());
  co_return co_await inner_->prepare(op);
}

asio::awaitable<MobilResult<MobilSignStarted>> MobilAccountGuard::sign(std::string prepare_token,
                                                                       std::array<std::uint8_t, 32> digest) {
  const bool same = co_await same_account();
  if (!same) co_return std::unexpected(account_changed_error());
  co_return co_await inner_->sign(std::move(prepare_token), digest);
}

asio::awaitable<MobilResult<MobilSessionState>> MobilAccountGuard::session_status(std::string session_id) {
  const bool same = co_await same_account();
  if (!same) co_return std::unexpected(account_changed_error());
  co_return co_await inner_->session_status(std::move(session_id));
}

asio::awaitable<void> MobilAccountGuard::abandon(std::string session_id) {
  const bool same = co_await same_account();
  if (!same) co_return;
  co_await inner_->abandon(std::move(session_id));
}

asio::awaitable<MobilResult<MobilSigned>> approval_wait(MobilZozoApi& api, std::string session_id,
                                                        std::shared_ptr<const std::atomic<bool>> cancel,
                                                        WaitClock& clock) {
  const WaitClock::time_point start = clock.now();
  // The first poll comes one interval after the start. With instant answers, polls fall at 5, 10
  // and so on up to 190 s; at 195 s the deadline check comes first.
  WaitClock::time_point next = clock.now() + kPollInterval;
  for (;;) {
    if (cancel->load()) co_return std::unexpected(abandoned_error());
    const WaitClock::time_point now = clock.now();
    if (now - start >= kWaitDeadline) co_return std::unexpected(timeout_error());
    if (now < next) {
      // Sleeps at most 200 ms at a time, so a cancel is noticed soon instead of after the whole
      // interval.
      WaitClock::duration slice = std::min<WaitClock::duration>(next - now, kCancelSlice);
      co_await clock.sleep(slice);
      continue;
    }
    MobilResult<MobilSessionState> state = co_await api.session_status(session_id);
    if (!state) {
      // Passing trouble falls through to the next interval and doesn't extend the deadline.
      if (!passing_trouble(state.error().code)) co_return std::unexpected(state.error());
    } else if (auto* failed = std::get_if<MobilSessionState::Failed>(&state->value)) {
      co_return std::unexpected(failed->error);
    } else if (std::holds_alternative<MobilSessionState::Expired>(state->value)) {
      co_return std::unexpected(timeout_error());
    } else if (auto* done = std::get_if<MobilSigned>(&state->value)) {
      // A cancel that came while the poll ran wins over the signature, which is then dropped.
      if (cancel->load()) co_return std::unexpected(abandoned_error());
      co_return std::move(*done);
    }
    // Counted from the end of the answer, so a slow call pushes the next poll back instead of
    // having it follow at once.
    next = clock.now() + kPollInterval;
  }
}

bool wait_end_needs_abandon(const MobilZozoError& error) {
  return error.code == "ABANDONED" || error.code == "TIMEOUT";
}

}  // namespace dravik_zozo_derez::mobil
