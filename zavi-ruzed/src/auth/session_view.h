// The session view the pages see (AuthStatus), its builders and the display name of a profile.
#pragma once

#include <optional>

#include <string>
#include <string_view>

#include "auth/client/profile.h"
#include "json/strict.h"

namespace dravik_zozo_derez::auth {

struct AuthStatus {
  bool logged_in = false;
  std::string email;
  std::string display_name;
  bool is_admin = false;
  std::string restore_hint = "none";  // "none", "expired" or "network"
  // Set by a sign-in with "remember me" whose token the credential store refused: signed in, not remembered.
  std::optional<std::string> remember_notice;
};

inline constexpr const char* kNotRememberedText =
    "Giriş yapıldı, ancak oturumunuz bu bilgisayarda hatırlanamadı: sistem anahtarlığına yazılamadı (kilitli ya da "
    "henüz oluşturulmamış olabilir). Program kapandığında yeniden giriş yapmanız gerekir.";

// First and last name trimmed and joined by one space, trimmed again; the e-mail when that is empty.
std::string full_name(const client::Profile& profile);

AuthStatus default_session_view();
AuthStatus session_view_with_hint(std::string hint);
AuthStatus session_view_from_profile(const client::Profile& profile);

// logged_in, email, display_name, is_admin, restore_hint, in this order; remember_notice last, only when set.
dravik_qes_core::json::Value auth_status_json(const AuthStatus& status);

}  // namespace dravik_zozo_derez::auth
