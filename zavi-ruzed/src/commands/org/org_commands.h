// The organisation commands of the main page: one authenticated exchange with
// the organisation API each, answered in the page forms or as an OrgApiError.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/client/org_http.h"
#include "auth/session_manager.h"
#include "commands/account/answer.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::commands::org {

using account::CommandAnswer;

// Where the organisation API is and how long one exchange may take.
struct OrgEndpoint {
  std::string origin;                  // https origin, no trailing slash
  std::optional<std::string> ca_file;  // test builds only
  std::string webapp_host;             // named by the 423 text
  std::chrono::milliseconds timeout = auth::client::kOrgRequestTimeout;
};

// `text` percent-encoded as one path segment: only letters, digits and "-._~" stay.
std::string path_segment(std::string_view text);

asio::awaitable<CommandAnswer> org_list(runtime::Runtime& rt, auth::SessionManager& session, OrgEndpoint endpoint);
asio::awaitable<CommandAnswer> org_members(runtime::Runtime& rt, auth::SessionManager& session, OrgEndpoint endpoint,
                                           std::string org_id);
asio::awaitable<CommandAnswer> org_invites(runtime::Runtime& rt, auth::SessionManager& session, OrgEndpoint endpoint,
                                           std::string org_id);
asio::awaitable<CommandAnswer> org_invite_create(runtime::Runtime& rt, auth::SessionManager& session,
                                                 OrgEndpoint endpoint, std::string org_id, std::string email,
                                                 bool acknowledged);
// Null on any success answer.
asio::awaitable<CommandAnswer> org_invite_revoke(runtime::Runtime& rt, auth::SessionManager& session,
                                                 OrgEndpoint endpoint, std::string org_id, std::string invite_id);

}  // namespace dravik_zozo_derez::commands::org
