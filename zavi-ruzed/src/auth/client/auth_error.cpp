/*
 * Gives a failure its three texts: a short English one, a debug one that shows the data it holds,
 * and the Turkish one for the user. Each function visits the variant and tests the held type with
 * a chain of if constexpr, so the branch for an alternative is chosen at compile time. The chains
 * are independent and have no final fallback. A new alternative needs a branch in each of them,
 * because the lambda would otherwise run off its end without returning a string.
 */
#include "auth/client/auth_error.h"

#include <fmt/format.h>

#include <type_traits>

#include "text/white_space.h"

namespace dravik_zozo_derez::auth::client {
namespace {

using namespace auth_errors;

constexpr const char* kNetworkTr = "Sunucuya ulaşılamadı. Bağlantınızı kontrol edin.";
constexpr const char* kSessionExpiredTr = "Oturum süresi doldu. Lütfen tekrar giriş yapın.";
constexpr const char* kTooManyAttemptsTr = "Çok fazla hatalı deneme yapıldı. Lütfen tekrar giriş yapın.";
constexpr const char* kSmsRateLimitedTr = "SMS gönderim sınırına ulaşıldı. Lütfen bir süre sonra tekrar deneyin.";
constexpr const char* kResendSecondsTr = "Yeni kod için {} saniye bekleyin.";
constexpr const char* kResendWaitTr = "Yeni kod istemek için lütfen biraz bekleyin.";
constexpr const char* kEmailTakenTr = "Bu e-posta adresi zaten kayıtlı. Giriş yapmayı deneyin.";
constexpr const char* kPhoneTakenTr = "Bu telefon numarası zaten kayıtlı. Giriş yapmayı deneyin.";
constexpr const char* kInvalidPhoneTr = "Telefon numarası geçersiz. Örnek: 0555 123 45 67";
constexpr const char* kWeakPasswordTr =
    "Şifre yeterince güçlü değil. En az 10 karakter, bir büyük harf, bir küçük harf ve bir rakam kullanın.";
constexpr const char* kStepUpRequiredTr = "Süreyi uzatmak için doğrulama kodu gerekir.";
constexpr const char* kStepUpInvalidTr = "Doğrulama kodu geçersiz veya süresi dolmuş.";
constexpr const char* kInvalidSessionDaysTr = "Geçersiz oturum süresi.";
constexpr const char* kNotVerifiedTr = "Giriş bilgileri doğrulanamadı.";

// Text of nothing but white space counts as blank, as empty text does.
bool blank(std::string_view text) { return dravik_qes_core::text::trim_white_space(text).empty(); }

// A wait of 30 gives "Yeni kod için 30 saniye bekleyin."; without a number the text only asks for
// patience. fmt::runtime skips the compile-time check of the pattern, so kResendSecondsTr must
// keep exactly one {}: a second would make fmt throw at run time, and with none the number would
// silently vanish.
std::string resend_text(const std::optional<std::uint64_t>& seconds) {
  return seconds ? fmt::format(fmt::runtime(kResendSecondsTr), *seconds) : std::string(kResendWaitTr);
}

// Keeps a label or message on one log line and makes its end visible. The text a"b followed by a
// line feed comes out as "a\"b\n", with the feed written as a backslash and an n.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters. Where plain char is signed, a UTF-8 byte such as 0xC3 would be
  // negative, pass the c < 0x20 test and be escaped; here it is 195 and is copied unchanged, so
  // Turkish letters survive.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Zero is a present value and prints Some(0), which stays distinct from None.
std::string optional_number(const std::optional<std::uint64_t>& n) {
  return n ? fmt::format("Some({})", *n) : std::string("None");
}

}  // namespace

std::string auth_error_display(const AuthError& error) {
  // The lambda names its return type because std::visit needs the same type from every
  // alternative. Deduced types would be const char* for the literals and std::string for the
  // formatted branches, which does not compile.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Network>) return "network error";
        if constexpr (std::is_same_v<E, Http>) return fmt::format("backend returned status {}", e.status);
        if constexpr (std::is_same_v<E, VerificationFailed>) return "verification failed";
        if constexpr (std::is_same_v<E, SessionExpired>) return "session expired";
        if constexpr (std::is_same_v<E, TooManyAttempts>) return "too many attempts";
        if constexpr (std::is_same_v<E, SmsRateLimited>) return "sms rate limited";
        // The wait is left out of this form, as is the message of WeakPassword below;
        // auth_error_debug shows both.
        if constexpr (std::is_same_v<E, ResendTooSoon>) return "resend too soon";
        if constexpr (std::is_same_v<E, Malformed>) return "malformed response: " + e.label;
        if constexpr (std::is_same_v<E, EmailTaken>) return "email already registered";
        if constexpr (std::is_same_v<E, PhoneTaken>) return "phone already registered";
        if constexpr (std::is_same_v<E, InvalidPhone>) return "invalid phone";
        if constexpr (std::is_same_v<E, WeakPassword>) return "weak password";
        if constexpr (std::is_same_v<E, StepUpRequired>) return "step-up required";
        if constexpr (std::is_same_v<E, StepUpInvalid>) return "step-up invalid";
        if constexpr (std::is_same_v<E, InvalidSessionDays>) return "invalid session days";
        if constexpr (std::is_same_v<E, StepUpResendTooSoon>) return "step-up resend too soon";
      },
      error);
}

std::string auth_error_debug(const AuthError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Network>) return "Network";
        if constexpr (std::is_same_v<E, Http>) return fmt::format("Http({})", e.status);
        if constexpr (std::is_same_v<E, VerificationFailed>) return "VerificationFailed";
        if constexpr (std::is_same_v<E, SessionExpired>) return "SessionExpired";
        if constexpr (std::is_same_v<E, TooManyAttempts>) return "TooManyAttempts";
        if constexpr (std::is_same_v<E, SmsRateLimited>) return "SmsRateLimited";
        if constexpr (std::is_same_v<E, ResendTooSoon>) {
          return "ResendTooSoon { retry_after_seconds: " + optional_number(e.retry_after_seconds) + " }";
        }
        if constexpr (std::is_same_v<E, Malformed>) return "Malformed(" + quoted(e.label) + ")";
        if constexpr (std::is_same_v<E, EmailTaken>) return "EmailTaken";
        if constexpr (std::is_same_v<E, PhoneTaken>) return "PhoneTaken";
        if constexpr (std::is_same_v<E, InvalidPhone>) return "InvalidPhone";
        // The message can be text from the server, so it goes through quoted before it reaches a
        // log line.
        if constexpr (std::is_same_v<E, WeakPassword>) return "WeakPassword(" + quoted(e.message) + ")";
        if constexpr (std::is_same_v<E, StepUpRequired>) return "StepUpRequired";
        if constexpr (std::is_same_v<E, StepUpInvalid>) return "StepUpInvalid";
        if constexpr (std::is_same_v<E, InvalidSessionDays>) return "InvalidSessionDays";
        if constexpr (std::is_same_v<E, StepUpResendTooSoon>) {
          return "StepUpResendTooSoon { retry_after_seconds: " + optional_number(e.retry_after_seconds) + " }";
        }
      },
      error);
}

// Takes its own copy of the error so that the visitor, which gets a non-const reference, can move
// a string out without touching the caller's object.
std::string auth_error_message(AuthError error) {
  return std::visit(
      [](auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Network>) return kNetworkTr;
        if constexpr (std::is_same_v<E, SessionExpired>) return kSessionExpiredTr;
        if constexpr (std::is_same_v<E, TooManyAttempts>) return kTooManyAttemptsTr;
        if constexpr (std::is_same_v<E, SmsRateLimited>) return kSmsRateLimitedTr;
        // One branch serves both resend failures because their field has the same name. For the
        // other types the branch is discarded, so the missing field is no compile error.
        if constexpr (std::is_same_v<E, ResendTooSoon> || std::is_same_v<E, StepUpResendTooSoon>) {
          return resend_text(e.retry_after_seconds);
        }
        if constexpr (std::is_same_v<E, EmailTaken>) return kEmailTakenTr;
        if constexpr (std::is_same_v<E, PhoneTaken>) return kPhoneTakenTr;
        if constexpr (std::is_same_v<E, InvalidPhone>) return kInvalidPhoneTr;
        // The message in the error wins whenever it says something and is shown untrimmed.
        // auth_error_from_code stores an absent message as an empty string, which leads to the
        // built-in text here.
        if constexpr (std::is_same_v<E, WeakPassword>) return blank(e.message) ? std::string(kWeakPasswordTr) : std::move(e.message);
        if constexpr (std::is_same_v<E, StepUpRequired>) return kStepUpRequiredTr;
        if constexpr (std::is_same_v<E, StepUpInvalid>) return kStepUpInvalidTr;
        if constexpr (std::is_same_v<E, InvalidSessionDays>) return kInvalidSessionDaysTr;
        // These three share one general text: the status and the label stay out of what the user
        // sees and appear only in the English forms.
        if constexpr (std::is_same_v<E, Http> || std::is_same_v<E, VerificationFailed> || std::is_same_v<E, Malformed>) {
          return kNotVerifiedTr;
        }
      },
      error);
}

}  // namespace dravik_zozo_derez::auth::client
