// Profile and preference endpoints against the loopback product server.
#include <gtest/gtest.h>

#include "auth_rig.h"

using namespace auth_test;

namespace {

// Prints absent optional fields as "-". The email is not optional, so a missing one shows as
// nothing after "email=". Organisations follow one another in brackets, for example
// [-,-,-][1,K,ADMIN].
std::string describe(const Profile& p) {
  std::string out = "email=" + p.email + " first=" + p.first_name.value_or("-") + " last=" + p.last_name.value_or("-") +
                    " admin=" + (p.is_admin ? "1" : "0") + " orgs=";
  for (const auto& o : p.organizations) out += "[" + o.id.value_or("-") + "," + o.name.value_or("-") + "," + o.role.value_or("-") + "]";
  return out;
}

}  // namespace

// Reads the profile from the server's account model, then expires the same token on the server to
// show that the next call ends as an expired session.
TEST(Profile, ModelAnswerWithBearerToken) {
  AuthRig rig;
  rig.server.add_account({.email = "ayse@ornek.com.tr", .password = "p", .first_name = "Ayşe", .is_admin = true,
                          .organizations = {"Kurum"}});
  const std::string token = rig.server.issue_access_token("ayse@ornek.com.tr");
  auto p = rig.run(rig.client->me(token));
  ASSERT_TRUE(p.has_value());
  // The account was given no last name, hence the "-"; its organisation Kurum has the id
  // org-Kurum.
  EXPECT_EQ(describe(*p), "email=ayse@ornek.com.tr first=Ayşe last=- admin=1 orgs=[org-Kurum,Kurum,MEMBER]");
  auto seen = rig.server.requests_to("/api/v2/auth/me");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer " + token);
  EXPECT_EQ(seen[0].method, "GET");

  rig.server.expire_access_token(token);
  auto expired = rig.run(rig.client->me(token));
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(forms(expired.error()), (ErrorForms{"SessionExpired", "session expired", kSignInAgain}));
}

TEST(Profile, Answers) {
  const std::string bad = "Malformed(\"me body\")";
  struct Row {
    int status;
    std::string body;
    std::string expected;
  };
  // Missing fields get defaults: an empty email, no admin right, no organisations. Null is allowed
  // for first_name and an organisation's id, but not for email, is_admin or the organisations
  // list. is_admin and isAdmin name the same field, so having both is malformed even when they
  // agree, whereas emailAddress is simply unknown and leaves the email empty. The 600 nested
  // arrays must end as a malformed body like any other wrong shape.
  const Row rows[] = {
      {200, R"({"email":"a@b.c","isAdmin":true})", "email=a@b.c first=- last=- admin=1 orgs="},
      {200, R"({"email":"a@b.c","is_admin":true})", "email=a@b.c first=- last=- admin=1 orgs="},
      {200, R"({"email":"a@b.c"})", "email=a@b.c first=- last=- admin=0 orgs="},
      {200, R"({"emailAddress":"a@b.c"})", "email= first=- last=- admin=0 orgs="},
      {200, "{}", "email= first=- last=- admin=0 orgs="},
      {200, R"({"first_name":null,"organizations":[{"id":null},{"id":"1","name":"K","role":"ADMIN","x":[{}]}],"z":1.5})",
       "email= first=- last=- admin=0 orgs=[-,-,-][1,K,ADMIN]"},
      {200, R"({"is_admin":true,"isAdmin":true})", bad},
      {200, R"({"is_admin":false,"isAdmin":false})", bad},
      {200, R"({"is_admin":null})", bad},
      {200, R"({"email":null})", bad},
      {200, R"({"organizations":null})", bad},
      {200, R"({"organizations":[5]})", bad},
      {200, R"({"organizations":[{"id":5}]})", bad},
      {200, R"({"first_name":7})", bad},
      {200, "[]", bad},
      {200, std::string(600, '[') + std::string(600, ']'), bad},
      {401, R"({"error":"TOO_MANY_ATTEMPTS"})", "SessionExpired"},
      {403, "", "Http(403)"},
      {500, "<html>", "Http(500)"},
  };
  AuthRig rig;
  for (const auto& row : rows) {
    rig.server.script("/api/v2/auth/me", answer(row.status, row.body));
    auto out = rig.run(rig.client->me("tok"));
    // Only the first 100 characters of the body are printed, because the nested row is 1200
    // characters long.
    EXPECT_EQ(out ? describe(*out) : auth_error_debug(out.error()), row.expected) << row.body.substr(0, 100);
  }
}

TEST(Profile, MarketingConsent) {
  AuthRig rig;
  rig.server.add_account({.email = "a@b.c", .password = "p"});
  const std::string token = rig.server.issue_access_token("a@b.c");
  // Both values are sent, to show that a refusal is written out as false and not left out of the
  // body.
  for (bool consent : {false, true}) {
    EXPECT_TRUE(rig.run(rig.client->set_marketing_consent(token, consent)).has_value());
    EXPECT_EQ(rig.last_body("/api/v2/users/me/preferences"),
              std::string(R"({"marketing_consent":)") + (consent ? "true" : "false") + "}");
  }
  struct Row {
    int status;
    std::string body;
    std::string expected;
  };
  // Any of these success answers will do, even an empty body or one that is not JSON, because only
  // the status counts. STEP_UP_REQUIRED has no special meaning here, so the 400 stays Http(400).
  const Row rows[] = {{204, "", "ok"}, {200, "not json", "ok"}, {400, R"({"error":"STEP_UP_REQUIRED"})", "Http(400)"},
                      {401, "", "SessionExpired"}};
  for (const auto& row : rows) {
    rig.server.script("/api/v2/users/me/preferences", answer(row.status, row.body));
    auto out = rig.run(rig.client->set_marketing_consent(token, true));
    EXPECT_EQ(out ? std::string("ok") : auth_error_debug(out.error()), row.expected);
  }
  // The first recorded request comes from the consent loop above, before any answer was scripted.
  auto seen = rig.server.requests_to("/api/v2/users/me/preferences");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "PATCH");
}
