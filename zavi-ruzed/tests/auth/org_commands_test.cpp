// The organisation commands against the loopback product server's
// organisation API, and the records and error rules they answer with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "auth/auth_rig.h"
#include "auth/session_manager.h"
#include "commands/org/org_commands.h"
#include "commands/org/org_error.h"
#include "commands/org/records.h"
#include "support/closed_port.h"

namespace {

namespace org = dravik_zozo_derez::commands::org;
using namespace dravik_zozo_derez::auth;
using namespace auth_test;
using Json = dravik_qes_core::json::Value;

// Passed separately from the server's origin: requests go to the loopback server, while this name
// appears in the text that sends the user to finish the set-up.
constexpr const char* kHost = "app.example.test";
constexpr const char* kOrgs = "/api/client/organizations";

// The organisation commands read no secret; the store only has to exist.
class EmptyStore final : public CredentialStore {
 public:
  // Answers "no entry" as a success, which differs from a store failure.
  std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view) override {
    return std::optional<std::string>();
  }
  // Accepts the write and drops it, so a later get still finds nothing.
  std::expected<void, std::string> keychain_set(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> keychain_delete(std::string_view) override { return {}; }
};

// Turns a task without a result into one that returns true, so that rig.run has a value to hand
// back. The task is taken by value and so lives in the coroutine frame until it has finished.
asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

// A missing code stays in the object as null. The tests compare whole objects, so
// {"code":null,"message_tr":"..."} is not equal to one without the code key.
Json error_json(const char* code, const std::string& text) {
  Json e = Json::object();
  e["code"] = code ? Json(code) : Json(nullptr);
  e["message_tr"] = text;
  return e;
}

// The user texts are written out here in full, so a changed wording in the commands fails these
// tests.
const std::string kSessionText = "Oturum süresi doldu. Lütfen tekrar giriş yapın.";
const std::string kUnreachableText = "Sunucuya ulaşılamadı. Bağlantınızı kontrol edin.";
const std::string kMalformedText = "Sunucu yanıtı çözümlenemedi.";
const std::string k404Text = "Organizasyon bulunamadı veya erişiminiz yok.";

// Each test gets a new fixture with its own server, account and session, so requests and scripted
// answers do not carry over from one test to another. The session starts signed out.
class OrgCommandsTest : public ::testing::Test {
 protected:
  // The second organisation's name holds a slash, a question mark and a hash, which makes its id a
  // hard case for the request path.
  OrgCommandsTest() {
    rig.server.add_account(ModelAccount{.email = "ali@x.com", .password = "pw", .first_name = "Ali",
                                        .organizations = {"acme", "a/b?c#d"}});
    session = std::make_unique<SessionManager>(rig.runtime().executor(), std::move(rig.client),
                                               std::make_shared<EmptyStore>());
  }

  // Puts an issued access token straight into the session instead of going through the login
  // command.
  void sign_in() {
    rig.run(finished(session->set_signed_in(AuthStatus{true, "ali@x.com", "Ali", false, "none"},
                                            rig.server.issue_access_token("ali@x.com"))));
  }

  // The timeout is a parameter so that the test with a silent server can wait 500 milliseconds
  // instead of 30 seconds.
  org::OrgEndpoint endpoint(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return org::OrgEndpoint{rig.server.origin(), rig.server.ca_file(), kHost, timeout};
  }

  org::CommandAnswer members(const std::string& org_id) {
    return rig.run(org::org_members(rig.runtime(), *session, endpoint(), org_id));
  }

  // Must stay declared before the session: members are destroyed in reverse order, so the session
  // goes first, while the runtime whose executor it was given still exists.
  AuthRig rig;
  std::unique_ptr<SessionManager> session;
};

TEST_F(OrgCommandsTest, SignedOutSendsNothing) {
  auto r = rig.run(org::org_list(rig.runtime(), *session, endpoint()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), error_json("SESSION_EXPIRED", kSessionText));
  EXPECT_TRUE(rig.server.requests().empty());
}

// The steps build on each other: the created invite must reappear in the list, its id is used for
// the revocation, and the list must then be empty.
TEST_F(OrgCommandsTest, ListMembersInviteAndRevokeAgainstTheServer) {
  sign_in();
  auto list = rig.run(org::org_list(rig.runtime(), *session, endpoint()));
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(*list, Json::parse(R"([{"id":"org-acme","name":"acme","role":"OWNER","member_count":1},)"
                               R"({"id":"org-a/b?c#d","name":"a/b?c#d","role":"OWNER","member_count":1}])"));
  // The list is not tied to one organisation and so carries no workspace header; the members call
  // below does carry it.
  EXPECT_EQ(rig.server.requests_to(kOrgs).at(0).headers.count("x-workspace-id"), 0u);

  // An id with a slash, a question mark and a hash stays one path segment.
  auto m = members("org-a/b?c#d");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(*m, Json::parse(R"([{"id":"m-ali@x.com","role":"OWNER","user":)"
                            R"({"id":"u-ali@x.com","email":"ali@x.com","first_name":"Ali","last_name":null}}])"));
  // The path and the header treat the same id differently. In the path / becomes %2F, ? becomes
  // %3F and # becomes %23, while x-workspace-id carries the id unencoded.
  const auto sent = rig.server.requests().back();
  EXPECT_EQ(sent.target, "/api/client/organizations/org-a%2Fb%3Fc%23d/members");
  EXPECT_EQ(sent.headers.at("x-workspace-id"), "org-a/b?c#d");

  // The leading space and the capitals must reach the server unchanged: the command neither trims
  // nor lowercases the address. The last argument is the acknowledgement, and the MEMBER role is
  // added without being passed in.
  auto made = rig.run(org::org_invite_create(rig.runtime(), *session, endpoint(), "org-acme", " Veli@X.com", true));
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(rig.server.requests().back().body, R"({"acknowledged":true,"email":" Veli@X.com","role":"MEMBER"})");
  EXPECT_EQ((*made)["email"], " Veli@X.com");
  const std::string id = (*made)["id"].get<std::string>();
  auto invites = rig.run(org::org_invites(rig.runtime(), *session, endpoint(), "org-acme"));
  ASSERT_TRUE(invites.has_value());
  // The create answer and the list entry must have the same page form, field for field.
  EXPECT_EQ(*invites, Json::array({*made}));

  auto revoked = rig.run(org::org_invite_revoke(rig.runtime(), *session, endpoint(), "org-acme", id));
  ASSERT_TRUE(revoked.has_value()) << revoked.error();
  // A successful revocation has no record to return and answers JSON null.
  EXPECT_TRUE(revoked->is_null());
  EXPECT_EQ(*rig.run(org::org_invites(rig.runtime(), *session, endpoint(), "org-acme")), Json::array());

  // Not acknowledged: still sent, and the server's refusal is named.
  auto refused = rig.run(org::org_invite_create(rig.runtime(), *session, endpoint(), "org-acme", "v@x.com", false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), error_json("INVITE_ACK_REQUIRED", "Davet için aydınlatma onayı gereklidir."));
}

// Scripts one failing answer per row for the members path and compares the whole error object.
TEST_F(OrgCommandsTest, FailedAnswersTurnIntoTheirErrors) {
  sign_in();
  const std::string path = "/api/client/organizations/org-acme/members";
  struct Row {
    const char* name;
    ScriptedAnswer answer;
    Json error;
  };
  // Any 401 means an expired session, whatever its body says. A 404 with an HTML page and a 423
  // with an empty body still get their own texts, with a null code. A 200 that cannot be read is
  // MALFORMED: a repeated id key is refused instead of letting one of the two win, and null data
  // is not taken for an empty list.
  const Row rows[] = {
      {"401", answer(401, R"({"error":"X"})"), error_json("SESSION_EXPIRED", kSessionText)},
      {"404 not JSON", ScriptedAnswer{404, "<html>", "text/html"}, error_json(nullptr, k404Text)},
      {"423", answer(423, ""),
       error_json(nullptr, std::string("Hesap kurulumunuz tamamlanmadığı için organizasyon bilgileri "
                                       "görüntülenemiyor. Kurulumu ") + kHost + " üzerinden tamamlayın.")},
      {"duplicate id", answer(200, R"({"data":[{"id":"m1","id":"m2"}]})"), error_json("MALFORMED", kMalformedText)},
      {"user without id", answer(200, R"({"data":[{"id":"m1","user":{"email":"a"}}]})"),
       error_json("MALFORMED", kMalformedText)},
      {"data null", answer(200, R"({"data":null})"), error_json("MALFORMED", kMalformedText)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The server's request log grows over all rows, so the count is taken before the call and only
    // the difference is checked.
    const size_t before = rig.server.requests().size();
    rig.server.script(path, row.answer);
    auto r = members("org-acme");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(rig.server.requests().size() - before, 1u);  // never repeated, never renewed
  }
  // Covers the 401 row as well: an expired session is reported to the caller and no token refresh
  // is tried.
  EXPECT_TRUE(rig.server.requests_to("/api/v2/auth/refresh").empty());
}

// Three different failures, a silent server, an id that cannot be sent and a closed port, must
// give the same unreachable text with a null code.
TEST_F(OrgCommandsTest, UnreachableServerAndUnsendableIds) {
  sign_in();
  // The server takes the request but sends no status line, so only the timeout can end the call.
  rig.server.script("/api/client/organizations/org-acme/members",
                    ScriptedAnswer{200, "", "application/json", ScriptedAnswer::Mode::SilentBeforeStatus});
  auto silent = rig.run(org::org_members(rig.runtime(), *session, endpoint(std::chrono::milliseconds(500)), "org-acme"));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error(), error_json(nullptr, kUnreachableText));

  // The id also goes into the x-workspace-id header, where a line feed could begin another header.
  // The unchanged request count shows that the call ended before sending.
  const size_t before = rig.server.requests().size();
  auto control = members("org\nX-Evil: 1");
  ASSERT_FALSE(control.has_value());
  EXPECT_EQ(control.error(), error_json(nullptr, kUnreachableText));
  EXPECT_EQ(rig.server.requests().size(), before);

  // Leaves the timeout out, so the endpoint type's own default applies.
  org::OrgEndpoint closed{dravik_zozo_derez::testsupport::closed_origin(), rig.server.ca_file(), kHost};
  auto refused = rig.run(org::org_list(rig.runtime(), *session, closed));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), error_json(nullptr, kUnreachableText));
}

TEST(OrgRecords, SummariesReadBothFormsAndRefuseBadCounts) {
  struct Row {
    const char* body;
    const char* page;  // nullptr: unreadable
  };
  // A record may be an object or an array of its fields in order: id, name, role, count. The array
  // needs all four, so ["o1","Acme",null] is refused. The envelope has an array form too, as in
  // [[{"id":"o1"}]]. The count goes by member_count or memberCount, but not both, and must fit 32
  // unsigned bits, so 4294967296 fails. The id is required, unknown keys are ignored, and text
  // after the JSON makes the body unreadable.
  const Row rows[] = {
      {R"({"data":[{"id":"o1","memberCount":3}]})", R"([{"id":"o1","name":null,"role":null,"member_count":3}])"},
      {R"({"data":[["o1","Acme",null,null]]})", R"([{"id":"o1","name":"Acme","role":null,"member_count":null}])"},
      {R"([[{"id":"o1","emailAddress":7,"member_count":null}]])", R"([{"id":"o1","name":null,"role":null,"member_count":null}])"},
      {R"({"data":[]})", "[]"},
      {R"({"data":[{"id":"o1","member_count":1,"memberCount":1}]})", nullptr},
      {R"({"data":[{"id":"o1","member_count":-1}]})", nullptr},
      {R"({"data":[{"id":"o1","member_count":2.5}]})", nullptr},
      {R"({"data":[{"id":"o1","member_count":4294967296}]})", nullptr},
      {R"({"data":[["o1","Acme",null]]})", nullptr},
      {R"({"data":[{"name":"Acme"}]})", nullptr},
      {R"({"data":[{"id":"o1"}]} x)", nullptr},
      {R"({"data":{"id":"o1"}})", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto read = org::read_summaries(row.body);
    ASSERT_EQ(read.has_value(), row.page != nullptr);
    // Unreadable rows end here, since their page is a null pointer and must not reach the parser
    // below.
    if (!read) continue;
    Json out = Json::array();
    for (const auto& s : *read) out.push_back(org::summary_json(s));
    EXPECT_EQ(out, Json::parse(row.page));
  }
  // Fields the server leaves out, here role and expires_at, appear in the page form as null.
  auto invite = org::read_created_invite(R"({"data":{"id":"i1","email":"a@x.com","status":"PENDING"}})");
  ASSERT_TRUE(invite.has_value());
  EXPECT_EQ(org::invite_json(*invite),
            Json::parse(R"({"id":"i1","email":"a@x.com","role":null,"status":"PENDING","expires_at":null})"));
  EXPECT_FALSE(org::read_created_invite("").has_value());
}

TEST(OrgErrors, CodesWinOverStatusesInTheirOrder) {
  struct Row {
    int status;
    const char* code;
    const char* text;
  };
  // The order shows in pairs of rows. INVITE_ACK_REQUIRED beats a 404, but a 404 beats the
  // already-a-member text, which in turn beats the general 403 text. Codes match by exact case, so
  // the lower-case one under 500 gets the general failure text.
  const Row rows[] = {
      {404, "INVITE_ACK_REQUIRED", "Davet için aydınlatma onayı gereklidir."},
      {400, "INVITE_NO_CONTACT", "E-posta veya telefon girilmelidir."},
      {400, "INSUFFICIENT_ROLE_TO_INVITE", "Bu role davet göndermek için organizasyon sahibi olmalısınız."},
      {404, "User is already a member of this organization", "Organizasyon bulunamadı veya erişiminiz yok."},
      {403, "User is already a member of this organization", "Bu kişi zaten organizasyon üyesi."},
      {403, nullptr, "Bu işlem için organizasyon yöneticisi olmalısınız."},
      {500, "invite_ack_required", "İşlem tamamlanamadı. Lütfen tekrar deneyin."},
  };
  for (const Row& row : rows) {
    std::optional<std::string> code = row.code ? std::optional<std::string>(row.code) : std::nullopt;
    // The server's code is kept in the result even where the status chose the text, as in the 404
    // row with the already-a-member code.
    EXPECT_EQ(org::org_error_message(static_cast<std::uint16_t>(row.status), code, kHost),
              (org::OrgApiError{code, row.text}));
  }
  // Only "error" supplies the code; the message beside it is ignored.
  EXPECT_EQ(org::read_error_code(R"({"error":"X","message":"m"})"), "X");
  EXPECT_EQ(org::read_error_code(R"({"error":null})"), std::nullopt);
  // The error body read by the rules of every record: its array form too, and nothing from a body that is
  // not one.
  const std::pair<const char*, std::optional<std::string>> bodies[] = {
      {R"(["INVITE_ACK_REQUIRED"])", "INVITE_ACK_REQUIRED"},
      {R"([null])", std::nullopt},
      {R"(["X","Y"])", std::nullopt},
      {R"([5])", std::nullopt},
      {R"({"error":5})", std::nullopt},
      {R"({"code":"X"})", std::nullopt},
      {R"("X")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, code] : bodies) EXPECT_EQ(org::read_error_code(body), code) << body;
  // Letters, digits and - . _ ~ pass through. The percent sign is itself encoded, as %25, so that
  // it cannot be read as the start of an escape, and é becomes %C3%A9, one escape for each of its
  // two UTF-8 bytes.
  EXPECT_EQ(org::path_segment("a/b?c#d %-._~é"), "a%2Fb%3Fc%23d%20%25-._~%C3%A9");
}

}  // namespace
