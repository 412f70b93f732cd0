#include "auth/account_key.h"

#include "text/white_space.h"

namespace dravik_zozo_derez::auth {

std::string account_key(std::string_view email) {
  std::string key(dravik_qes_core::text::trim_white_space(email));
  for (char& c : key) {
    // The fixed range keeps the result independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string device_token_name(std::string_view key) { return std::string(key) + "::device"; }

}  // namespace dravik_zozo_derez::auth
