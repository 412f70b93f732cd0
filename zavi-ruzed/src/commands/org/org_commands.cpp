/*
 * Runs the organisation requests of the page against the server and turns each answer into JSON. A
 * command describes its request as an Exchange, and the coroutine helper gets the access token,
 * moves the request into a job on the blocking pool and waits for it. The body that comes back
 * goes through a record reader and then a page writer. A failure at any of these steps becomes an
 * OrgApiError, which is answered as JSON in the error side of the CommandAnswer, so the commands
 * keep no state between calls.
 */
#include "commands/org/org_commands.h"

#include "auth/client/tokens.h"
#include "commands/org/org_error.h"
#include "commands/org/records.h"
#include "json/write.h"
#include "runtime/runtime.h"

namespace dravik_zozo_derez::commands::org {
namespace {

namespace net = dravik_qes_core::net;
using account::Json;

constexpr std::string_view kOrganizations = "/api/client/organizations";

// One request as plain data, so it can be moved to the pool thread. An empty optional means that
// the header or the body is left out, not sent empty.
struct Exchange {
  std::string method;
  std::string path;
  std::optional<std::string> workspace;  // X-Workspace-Id
  std::optional<std::string> body;       // compact JSON
};

// What came back: a success answer's body (not read for a revocation) or the error.
using ExchangeOutcome = std::expected<std::string, OrgApiError>;

// Blocks its thread until the answer is in, so it belongs on the blocking pool. A client that
// cannot be built, a header that is not allowed and a failed send all give the same unreachable
// error.
ExchangeOutcome run_exchange(const OrgEndpoint& endpoint, const std::string& access_token, const Exchange& ex,
                             bool read_success_body) {
  auto client = auth::client::org_http_client(endpoint.ca_file, endpoint.timeout);
  if (!client) return std::unexpected(org_unreachable_error());
  net::Request request;
  request.method = ex.method;
  request.url = auth::client::api_url(endpoint.origin, ex.path);
  request.headers.push_back({"Authorization", "Bearer " + access_token});
  if (ex.workspace) {
    // An id that cannot be a header value is not sent at all.
    if (!net::header_value_allowed(*ex.workspace)) return std::unexpected(org_unreachable_error());
    request.headers.push_back({"X-Workspace-Id", *ex.workspace});
  }
  if (ex.body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = ex.body;
  }
  auto response = client->send(request);
  if (!response) return std::unexpected(org_unreachable_error());
  const std::uint16_t status = response->status;
  // Tested before the body is read, so a 401 gives SESSION_EXPIRED whatever error code its body
  // carries.
  if (status == 401) return std::unexpected(org_session_expired_error());
  // Everything outside 200 to 299 is a refusal, so a 302 that reaches this point is an error as
  // well.
  if (status < 200 || status > 299) {
    auto body = net::read_body_capped(*response);
    // A body that cannot be read, or has no error text, leaves the code empty, and the message
    // then depends on the status alone.
    std::optional<std::string> code = body ? read_error_code(*body) : std::nullopt;
    return std::unexpected(org_error_message(status, code, endpoint.webapp_host));
  }
  // The empty string only signals success here. A revocation therefore succeeds on a 204 as well
  // as on a 200 whose body is no valid record.
  if (!read_success_body) return std::string();
  auto body = net::read_body_capped(*response);
  // The status already said success, so a body that fails to read counts as malformed and not as
  // unreachable.
  if (!body) return std::unexpected(org_malformed_error());
  return std::move(*body);
}

// The token is copied under the session lock; the exchange runs on the blocking pool.
asio::awaitable<ExchangeOutcome> exchange(runtime::Runtime& rt, auth::SessionManager& session, OrgEndpoint endpoint,
                                          Exchange ex, bool read_success_body) {
  auto token = co_await session.current_access_token();
  // Without a token no request is made, and the page gets the same error as for a 401.
  if (!token) co_return std::unexpected(org_session_expired_error());
  // The job owns its endpoint, token and request, because it runs on another thread and must not
  // refer to this coroutine's locals.
  auto job = [endpoint = std::move(endpoint), token = std::move(*token), ex = std::move(ex), read_success_body] {
    return run_exchange(endpoint, token, ex, read_success_body);
  };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  // Two results are nested here: the outer one tells whether the job ran, the inner one how the
  // exchange ended.
  if (!outcome) co_return std::unexpected(org_unreachable_error());
  co_return std::move(*outcome);
}

// Puts the error on the failure side of the answer, already in its JSON form.
CommandAnswer failed(const OrgApiError& e) { return std::unexpected(org_error_json(e)); }

// No records means that the reader refused the body, which is answered as MALFORMED. An empty list
// is a valid answer and gives an empty JSON array.
template <class T, class Writer>
CommandAnswer list_answer(const std::optional<std::vector<T>>& records, Writer writer) {
  if (!records) return failed(org_malformed_error());
  Json out = Json::array();
  for (const T& r : *records) out.push_back(writer(r));
  return out;
}

// Only the id is encoded; the tail is added as it is, so a caller must encode variable parts of
// it. The id "a/b" with the tail "/members" gives "/api/client/organizations/a%2Fb/members".
std::string org_path(const std::string& org_id, std::string_view tail) {
  return std::string(kOrganizations) + "/" + path_segment(org_id) + std::string(tail);
}

}  // namespace

// Works byte by byte, so a UTF-8 character outside ASCII becomes several escapes: "é" (C3 A9)
// gives "%C3%A9".
std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are taken as unsigned, since a negative char would index outside kHex after the
  // shift.
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first: "/" is 0x2F, so the digits are kHex[2] and kHex[15], giving "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The one command that sends no X-Workspace-Id, as it takes no organisation id.
asio::awaitable<CommandAnswer> org_list(runtime::Runtime& rt, auth::SessionManager& session, OrgEndpoint endpoint) {
  Exchange ex{"GET", std::string(kOrganizations), std::nullopt, std::nullopt};
  auto body = co_await exchange(rt, session, std::move(endpoint), std::move(ex), true);
  if (!body) co_return failed(body.error());
  co_return list_answer(read_summaries(*body), summary_json);
}

asio::awaitable<CommandAnswer> org_members(runtime::Runtime& rt, auth::SessionManager& session, OrgEndpoint endpoint,
                                           std::string org_id) {
  // The id goes out twice: percent-encoded in the path and unchanged in the X-Workspace-Id header.
  Exchange ex{"GET", org_path(org_id, "/members"), org_id, std::nullopt};
  auto body = co_await exchange(rt, session, std::move(endpoint), std::move(ex), true);
  if (!body) co_return failed(body.error());
  co_return list_answer(read_members(*body), member_json);
}

asio::awaitable<CommandAnswer> org_invites(runtime::Runtime& rt, auth::SessionManager& session, OrgEndpoint endpoint,
                                           std::string org_id) {
  Exchange ex{"GET", org_path(org_id, "/invites"), org_id, std::nullopt};
  auto body = co_await exchange(rt, session, std::move(endpoint), std::move(ex), true);
  if (!body) co_return failed(body.error());
  co_return list_answer(read_invites(*body), invite_json);
}

// Invites one person by e-mail. The role is fixed to MEMBER, and the acknowledgement is passed on
// as given, so false is sent too and the decision is left to the server.
asio::awaitable<CommandAnswer> org_invite_create(runtime::Runtime& rt, auth::SessionManager& session,
                                                 OrgEndpoint endpoint, std::string org_id, std::string email,
                                                 bool acknowledged) {
  Json request = Json::object();
  request["acknowledged"] = acknowledged;
  request["email"] = email;
  request["role"] = "MEMBER";
  auto text = dravik_qes_core::json::dump_compact(request);
  if (!text) co_return failed(org_unreachable_error());  // an e-mail that is no valid text cannot be sent
  Exchange ex{"POST", org_path(org_id, "/invites"), org_id, std::move(*text)};
  auto body = co_await exchange(rt, session, std::move(endpoint), std::move(ex), true);
  if (!body) co_return failed(body.error());
  // The answer holds a single invite record under data, not a list, hence the separate reader.
  auto invite = read_created_invite(*body);
  if (!invite) co_return failed(org_malformed_error());
  co_return invite_json(*invite);
}

asio::awaitable<CommandAnswer> org_invite_revoke(runtime::Runtime& rt, auth::SessionManager& session,
                                                 OrgEndpoint endpoint, std::string org_id, std::string invite_id) {
  // The invite id is encoded by itself before joining, because org_path leaves the tail alone. A
  // slash inside the id becomes %2F, while the one after "invites" stays a separator.
  Exchange ex{"DELETE", org_path(org_id, "/invites/" + path_segment(invite_id)), org_id, std::nullopt};
  // The false makes the exchange skip the body of a success answer.
  auto body = co_await exchange(rt, session, std::move(endpoint), std::move(ex), false);
  if (!body) co_return failed(body.error());
  co_return Json(nullptr);
}

}  // namespace dravik_zozo_derez::commands::org
