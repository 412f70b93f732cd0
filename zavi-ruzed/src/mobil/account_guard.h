// MobilAccountGuard and the approval wait: every server call of one mobile signature checks first that the
// account that started it is still the signed-in one; the wait polls the session state every 5 s until the
// phone answered, the session ended, the user cancelled or 195 s have passed.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "mobil/client/api.h"
#include "mobil/wait_clock.h"

namespace dravik_zozo_derez::auth {
class SessionManager;
}

namespace dravik_zozo_derez::mobil {

inline constexpr std::chrono::seconds kPollInterval{5};
inline constexpr std::chrono::seconds kWaitDeadline{195};
inline constexpr std::chrono::milliseconds kCancelSlice{200};

// The current account key (the trimmed e-mail with ASCII letters in lower case), or none when nobody is
// signed in or the e-mail is empty; read afresh each time.
class AccountKeySource {
 public:
  virtual ~AccountKeySource() = default;
  virtual asio::awaitable<std::optional<std::string>> current_key() = 0;
};

std::shared_ptr<AccountKeySource> session_key_source(auth::SessionManager& session);

MobilZozoError account_changed_error();
MobilZozoError abandoned_error();
MobilZozoError timeout_error();

class MobilAccountGuard final : public MobilZozoApi {
 public:
  MobilAccountGuard(std::shared_ptr<MobilZozoApi> inner, std::string expected_key,
                    std::shared_ptr<AccountKeySource> keys)
      : inner_(std::move(inner)), expected_(std::move(expected_key)), keys_(std::move(keys)) {}
  asio::awaitable<MobilResult<MobilOptionsInfo>> options() override;
  asio::awaitable<MobilResult<MobilPrepared>> prepare(MobilOperator op) override;
  asio::awaitable<MobilResult<MobilSignStarted>> sign(std::string prepare_token,
                                                      std::array<std::uint8_t, 32> digest) override;
  asio::awaitable<MobilResult<MobilSessionState>> session_status(std::string session_id) override;
  // Skipped on a changed account, so no request goes out for another account.
  asio::awaitable<void> abandon(std::string session_id) override;

 private:
  asio::awaitable<bool> same_account();
  std::shared_ptr<MobilZozoApi> inner_;
  std::string expected_;
  std::shared_ptr<AccountKeySource> keys_;
};

// Polls until signed, failed, expired, cancelled or past the deadline; passing trouble (MOBIL_ZOZO_ERROR,
// MOBIL_ZOZO_UNAVAILABLE, NETWORK, BLOCKED, RATE_LIMITED) waits for the next interval. Sends no abandon:
// the caller does, once, after an ABANDONED or TIMEOUT end.
asio::awaitable<MobilResult<MobilSigned>> approval_wait(MobilZozoApi& api, std::string session_id,
                                                        std::shared_ptr<const std::atomic<bool>> cancel,
                                                        WaitClock& clock);

// Whether an ended wait is followed by an abandon request.
bool wait_end_needs_abandon(const MobilZozoError& error);

}  // namespace dravik_zozo_derez::mobil
