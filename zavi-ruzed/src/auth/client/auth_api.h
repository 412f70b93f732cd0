// The account API as the session manager and the account commands see it: one asynchronous
// operation per endpoint, each answering its record or an AuthError.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "auth/client/auth_error.h"
#include "auth/client/device.h"
#include "auth/client/profile.h"
#include "auth/client/registration.h"
#include "auth/client/second_factor.h"
#include "auth/client/step_up.h"
#include "auth/client/tokens.h"

namespace dravik_zozo_derez::auth::client {

// A refusal comes back as a value, not as an exception. With T = void, success carries no data and
// only has_value() tells the outcome.
template <class T>
using AuthResult = std::expected<T, AuthError>;
// An asio awaitable starts suspended, so calling an operation sends nothing until the result is
// awaited or spawned.
template <class T>
using AuthTask = asio::awaitable<AuthResult<T>>;

// Strings are passed by value because an operation can stay suspended long after the call
// expression ends, when a reference to a caller's temporary would dangle. The object itself must
// outlive its running operations, as a member coroutine holds only a pointer to it.
class AuthApi {
 public:
  virtual ~AuthApi() = default;

  // Sign-in and tokens.
  virtual AuthTask<LoginResult> login(std::string email, std::string password, std::optional<std::string> device_token,
                                      bool remember_device) = 0;
  virtual AuthTask<TokenPair> refresh(std::string refresh_token) = 0;
  virtual AuthTask<void> logout(std::string refresh_token, std::optional<std::string> device_token) = 0;

  // Profile and preferences.
  virtual AuthTask<Profile> me(std::string access_token) = 0;
  virtual AuthTask<void> set_marketing_consent(std::string access_token, bool consent) = 0;

  // Step-up.
  virtual AuthTask<StepUpInit> start_step_up(std::string access_token, std::string method) = 0;
  virtual AuthTask<std::string> verify_step_up(std::string access_token, std::string method, std::string code) = 0;

  // Trusted device, security preferences, set-up completion.
  virtual AuthTask<DeviceStatus> device_status(std::string access_token, std::string device_token) = 0;
  // A false here is the server's answer, not a failure. Test the result for an AuthError first and
  // then read the flag, since the result converts to true even when it holds false.
  virtual AuthTask<bool> revoke_device(std::string access_token, std::string device_token) = 0;
  virtual AuthTask<SecurityPrefs> read_security_prefs(std::string access_token) = 0;
  // A server that wants a step-up answers StepUpRequired, and a token it refuses gives
  // StepUpInvalid. The caller can therefore try without step_up_token first and repeat the call
  // with one.
  virtual AuthTask<SecurityPrefs> write_security_prefs(std::string access_token, std::uint32_t desktop_session_days,
                                                       std::optional<std::string> step_up_token) = 0;
  virtual AuthTask<TokenPair> complete_setup(std::string access_token) = 0;

  // Registration.
  virtual AuthTask<RegisterResult> register_account(std::string email, std::string password, std::string first_name,
                                                    std::string last_name, std::string phone) = 0;
  virtual AuthTask<RegisterResult> change_register_phone(std::string challenge_token, std::string phone) = 0;

  // Second factors.
  virtual AuthTask<ResendInfo> init_second_factor(std::string challenge_token, std::string method) = 0;
  virtual AuthTask<TokenPair> verify_second_factor(std::string challenge_token, std::string method,
                                                   std::string code) = 0;
};

}  // namespace dravik_zozo_derez::auth::client
