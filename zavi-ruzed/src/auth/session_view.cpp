/*
 * Builds the session view for the signed-out, hinted and signed-in states and turns it into JSON
 * for the pages. Each builder starts from a default AuthStatus, so a field it does not set keeps
 * its signed-out value.
 */
#include "auth/session_view.h"

#include "text/white_space.h"

namespace dravik_zozo_derez::auth {
namespace {

std::string trim(std::string_view s) { return std::string(dravik_qes_core::text::trim_white_space(s)); }

}  // namespace

std::string full_name(const client::Profile& profile) {
  std::string joined = trim(profile.first_name.value_or("")) + " " + trim(profile.last_name.value_or(""));
  // The second trim removes the joining space when a part is missing: "Ada" and "" join to "Ada "
  // and give "Ada". Two empty parts leave a lone space, which becomes empty.
  std::string name = trim(joined);
  return name.empty() ? profile.email : name;
}

AuthStatus default_session_view() { return AuthStatus{}; }

AuthStatus session_view_with_hint(std::string hint) {
  AuthStatus out;
  out.restore_hint = std::move(hint);
  return out;
}

AuthStatus session_view_from_profile(const client::Profile& profile) {
  AuthStatus out;
  out.logged_in = true;
  out.email = profile.email;
  out.display_name = full_name(profile);
  out.is_admin = profile.is_admin;
  return out;
}

dravik_qes_core::json::Value auth_status_json(const AuthStatus& status) {
  auto out = dravik_qes_core::json::Value::object();
  out["logged_in"] = status.logged_in;
  out["email"] = status.email;
  out["display_name"] = status.display_name;
  out["is_admin"] = status.is_admin;
  out["restore_hint"] = status.restore_hint;
  if (status.remember_notice) out["remember_notice"] = *status.remember_notice;
  return out;
}

}  // namespace dravik_zozo_derez::auth
