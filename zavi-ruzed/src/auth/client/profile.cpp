// Profile and preference endpoints: /me and the marketing consent.
#include "auth/client/profile.h"

#include "auth/client/answer_fields.h"
#include "auth/client/http_auth_client.h"

namespace dravik_zozo_derez::auth::client {
namespace {

using namespace auth_errors;

// Accepts one element of the organizations array. The three fields are read first and judged
// together by f.ok(), and a refusal here makes read_profile drop the whole profile, not just this
// element.
std::optional<OrgRef> read_org_ref(const Value& element) {
  if (!element.is_object()) return std::nullopt;
  AnswerFields f(element);
  OrgRef out;
  out.id = f.text("id");
  out.name = f.text("name");
  out.role = f.text("role");
  if (!f.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Profile> read_profile(std::string_view body) {
  auto object = answer_object(body);
  if (!object) return std::nullopt;
  AnswerFields f(*object);
  Profile out;
  // These three are optional but may not be null.
  const Value* email = f.raw("email");
  // Without an email key, out.email stays the empty string, because Profile holds it as a plain
  // string rather than an optional.
  if (email) {
    if (!email->is_string()) return std::nullopt;
    out.email = email->get<std::string>();
  }
  out.first_name = f.text("first_name");
  out.last_name = f.text("last_name");
  const Value* orgs = f.raw("organizations");
  if (orgs) {
    if (!orgs->is_array()) return std::nullopt;
    for (const auto& element : *orgs) {
      auto ref = read_org_ref(element);
      // One unreadable organisation rejects the entire answer, so callers do not get a shortened
      // list.
      if (!ref) return std::nullopt;
      out.organizations.push_back(std::move(*ref));
    }
  }
  const Value* admin = f.raw("is_admin", "isAdmin");
  if (admin) {
    if (!admin->is_boolean()) return std::nullopt;
    out.is_admin = admin->get<bool>();
  }
  // The names read through f.text() are judged only here, so this check must stay after the last
  // read.
  if (!f.ok()) return std::nullopt;
  return out;
}

// The parameter is taken by value so that the token lives in the coroutine frame, whatever the
// caller does with its own copy while the exchange is pending.
AuthTask<Profile> HttpAuthClient::me(std::string access_token) {
  auto answer = co_await exchange(request("GET", "/api/v2/auth/me", std::move(access_token), std::nullopt));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Tested before the general status check, which would otherwise turn a 401 into Http{401} and
  // hide that the session has ended.
  if (answer->status == 401) co_return std::unexpected(AuthError(SessionExpired{}));
  if (!is_success(answer->status)) co_return std::unexpected(AuthError(Http{answer->status}));
  auto text = success_body(*answer);
  auto profile = text ? read_profile(*text) : std::nullopt;
  if (!profile) co_return std::unexpected(AuthError(Malformed{"me body"}));
  co_return std::move(*profile);
}

// Success is decided by the status alone; the answer's body is not read. A 401 becomes
// SessionExpired as in me(), any other non-success status an Http error.
AuthTask<void> HttpAuthClient::set_marketing_consent(std::string access_token, bool consent) {
  Value body = Value::object();
  body["marketing_consent"] = consent;
  auto answer = co_await exchange(request("PATCH", "/api/v2/users/me/preferences", std::move(access_token), body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->status == 401) co_return std::unexpected(AuthError(SessionExpired{}));
  if (!is_success(answer->status)) co_return std::unexpected(AuthError(Http{answer->status}));
  co_return AuthResult<void>{};
}

}  // namespace dravik_zozo_derez::auth::client
