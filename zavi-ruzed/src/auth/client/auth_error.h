// The failure of an account API operation: its variants, English display and debug forms and Turkish texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace dravik_zozo_derez::auth::client {

namespace auth_errors {
struct Network {};
struct Http {
  std::uint16_t status = 0;
};
struct VerificationFailed {};
struct SessionExpired {};
struct TooManyAttempts {};
struct SmsRateLimited {};
struct ResendTooSoon {
  std::optional<std::uint64_t> retry_after_seconds;
};
struct Malformed {
  std::string label;
};
struct EmailTaken {};
struct PhoneTaken {};
struct InvalidPhone {};
struct WeakPassword {
  std::string message;
};
struct StepUpRequired {};
struct StepUpInvalid {};
struct InvalidSessionDays {};
struct StepUpResendTooSoon {
  std::optional<std::uint64_t> retry_after_seconds;
};
}  // namespace auth_errors

// The variants in declaration order.
using AuthError = std::variant<auth_errors::Network, auth_errors::Http, auth_errors::VerificationFailed,
                               auth_errors::SessionExpired, auth_errors::TooManyAttempts, auth_errors::SmsRateLimited,
                               auth_errors::ResendTooSoon, auth_errors::Malformed, auth_errors::EmailTaken,
                               auth_errors::PhoneTaken, auth_errors::InvalidPhone, auth_errors::WeakPassword,
                               auth_errors::StepUpRequired, auth_errors::StepUpInvalid, auth_errors::InvalidSessionDays,
                               auth_errors::StepUpResendTooSoon>;

// English display form, for messages: "network error", "backend returned status 401", ...
std::string auth_error_display(const AuthError& error);

// Debug form, for log lines: the variant name and its data, e.g. `Http(401)`,
// `ResendTooSoon { retry_after_seconds: Some(5) }`, `Malformed("me body")`.
std::string auth_error_debug(const AuthError& error);

// The Turkish text the user sees.
std::string auth_error_message(AuthError error);

}  // namespace dravik_zozo_derez::auth::client
