// The product server's account API client: the API origin and one shared HTTP client; every
// operation runs its request as a blocking job and maps the answer by its endpoint's rules.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/client/auth_api.h"
#include "json/strict.h"
#include "net/http_client.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::auth::client {

// "dravik-zavi-ruzed/0.3.13": program name and version.
std::string auth_user_agent();

// Where the product server is: its https origin and, in test builds only, the CA file that
// replaces the system trust store.
struct ServerEndpoint {
  std::string origin;
  std::optional<std::string> ca_file;
};

class HttpAuthClient final : public AuthApi {
 public:
  static constexpr std::chrono::milliseconds kTimeout{30000};

  // Fails only when the HTTP client cannot be built (start-up then stops).
  static std::expected<std::unique_ptr<HttpAuthClient>, std::string> create(
      runtime::Runtime& rt, ServerEndpoint endpoint, std::chrono::milliseconds timeout = kTimeout);

  const std::string& origin() const { return endpoint_.origin; }
  std::chrono::milliseconds timeout() const { return http_->settings().timeout; }

  AuthTask<LoginResult> login(std::string email, std::string password, std::optional<std::string> device_token,
                              bool remember_device) override;
  AuthTask<TokenPair> refresh(std::string refresh_token) override;
  AuthTask<void> logout(std::string refresh_token, std::optional<std::string> device_token) override;

  AuthTask<Profile> me(std::string access_token) override;
  AuthTask<void> set_marketing_consent(std::string access_token, bool consent) override;

  AuthTask<StepUpInit> start_step_up(std::string access_token, std::string method) override;
  AuthTask<std::string> verify_step_up(std::string access_token, std::string method, std::string code) override;

  AuthTask<DeviceStatus> device_status(std::string access_token, std::string device_token) override;
  AuthTask<bool> revoke_device(std::string access_token, std::string device_token) override;
  AuthTask<SecurityPrefs> read_security_prefs(std::string access_token) override;
  AuthTask<SecurityPrefs> write_security_prefs(std::string access_token, std::uint32_t desktop_session_days,
                                               std::optional<std::string> step_up_token) override;
  AuthTask<TokenPair> complete_setup(std::string access_token) override;

  AuthTask<RegisterResult> register_account(std::string email, std::string password, std::string first_name,
                                            std::string last_name, std::string phone) override;
  AuthTask<RegisterResult> change_register_phone(std::string challenge_token, std::string phone) override;

  AuthTask<ResendInfo> init_second_factor(std::string challenge_token, std::string method) override;
  AuthTask<TokenPair> verify_second_factor(std::string challenge_token, std::string method, std::string code) override;

 private:
  HttpAuthClient(runtime::Runtime& rt, ServerEndpoint endpoint, std::shared_ptr<dravik_qes_core::net::HttpClient> http)
      : rt_(rt), endpoint_(std::move(endpoint)), http_(std::move(http)) {}

  // Builds a request to `path`: the bearer header when a token is given, the compact JSON
  // body with its content type when a body is given. None when it cannot be built.
  std::optional<dravik_qes_core::net::Request> request(std::string_view method, std::string_view path,
                                                       const std::optional<std::string>& bearer,
                                                       const std::optional<dravik_qes_core::json::Value>& body) const;
  // Sends on the blocking pool. No answer status (or no request) gives Network.
  asio::awaitable<std::expected<dravik_qes_core::net::Response, AuthError>> exchange(
      std::optional<dravik_qes_core::net::Request> request);

  runtime::Runtime& rt_;
  ServerEndpoint endpoint_;
  std::shared_ptr<dravik_qes_core::net::HttpClient> http_;
};

// The success body read whole under the cap, or none (too large, cut off).
std::optional<std::string> success_body(dravik_qes_core::net::Response& response);

bool is_success(std::uint16_t status);

}  // namespace dravik_zozo_derez::auth::client
