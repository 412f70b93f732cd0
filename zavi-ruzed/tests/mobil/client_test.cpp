// The mobile-signature client against the loopback product server: the mapping of refused answers, the
// answer size cap and text checks, the single token renewal, the session-id check, abandon, and base64.
#include <gtest/gtest.h>

#include "kit/log_capture.h"
#include "mobil/client/client.h"
#include "mobil/mobil_rig.h"

namespace {

using namespace mobil_test;

// Most tests queue scripted answers on the loopback server, run a call to its end through the rig,
// then compare the returned code with the requests the server saw and the renewals the token
// source counted. Scripted answers are used up in the order they were queued; with none left the
// server answers on its own, which is how a repeated request can succeed. No rig is shared between
// tests, so scripts and counters do not carry over. The base64 and sign-error tests call their
// functions directly.
std::string code_of(const MobilResult<MobilOptionsInfo>& r) { return r ? std::string("ok") : r.error().code; }

// The filler lands behind the closing brace, so it can be padding or stray text. The hash x is not
// that of the notice, yet the size test reads this body as ok: a differing notice does not refuse
// the answer.
std::string options_body(std::string_view filler = "") {
  return "{\"operators\":[{\"value\":\"TURKCELL\"}],\"notice\":{\"version\":\"1.0\",\"hash\":\"x\"}}" +
         std::string(filler);
}

TEST(MobilClient, RefusedAnswersMapToTheirCodes) {
  MobilRig rig;
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* code;
    // Null leaves the message unchecked; the code is compared regardless.
    const char* text;
  };
  // The table fixes a precedence. A known code in a readable body beats the status, so 404 with
  // RATE_LIMITED gives RATE_LIMITED; an unknown, null or unreadable code falls back to the status,
  // as with 429 and SLOW_DOWN. HTML gives BLOCKED with 302 or 403 but MALFORMED with 200, which is
  // read as a record. A case with 401 or UNAUTHORIZED does not belong here: it would start a
  // renewal and upset the counts after the loop.
  const Case cases[] = {
      {"html page, spaces and an upper-case doctype", 403, "  \n <!DOCTYPE HTML><html><body>dur</body></html>",
       "BLOCKED", "Mobil imza isteği ağ güvenlik denetimine takıldı."},
      {"server code wins over status", 404, "{\"code\":\"RATE_LIMITED\"}", "RATE_LIMITED",
       "Kısa sürede çok fazla deneme yapıldı. Lütfen bir süre sonra tekrar deneyin."},
      {"404 empty", 404, "", "MOBIL_ZOZO_DISABLED", "Bu operatör için Mobil Zozo şu anda kullanılamıyor."},
      {"429 unknown code", 429, "{\"code\":\"SLOW_DOWN\"}", "RATE_LIMITED", nullptr},
      {"418", 418, "", "MOBIL_ZOZO_FAILED", "Zozo tamamlanamadı, lütfen tekrar deneyin."},
      {"503 null code", 503, "{\"code\":null}", "MOBIL_ZOZO_UNAVAILABLE",
       "Mobil imza servisine şu anda ulaşılamıyor, lütfen birazdan tekrar deneyin."},
      {"302 is not followed", 302, "", "MOBIL_ZOZO_FAILED", nullptr},
      {"302 html", 302, "<html><a href=x>x</a></html>", "BLOCKED", nullptr},
      {"lower-case code is unknown", 400, "{\"code\":\"bad_digest\"}", "MOBIL_ZOZO_FAILED", nullptr},
      {"array form of the error body", 400, "[\"BAD_DIGEST\",1]", "BAD_DIGEST",
       "Zozo isteği hazırlanamadı. Lütfen tekrar deneyin."},
      {"code kept as looked up", 409, "{\"code\":\"NO_KEY\",\"detail\":3}", "NO_KEY",
       "SIM kartınızda imza sertifikası bulunamadı. Lütfen operatörünüze başvurun."},
      {"body with trailing text falls back to status", 500, "{\"code\":\"NO_CERT\"} x", "MOBIL_ZOZO_UNAVAILABLE",
       nullptr},
      {"201 goes through the status mapping", 201, options_body(), "MOBIL_ZOZO_FAILED", nullptr},
      {"html with status 200 is no record", 200, "<!doctype html><html></html>", "MALFORMED",
       "Mobil imza yanıtı çözümlenemedi. Lütfen tekrar deneyin."},
      {"200 with trailing text", 200, options_body(" ]"), "MALFORMED", nullptr},
      {"200 empty", 200, "", "MALFORMED", nullptr},
      {"bad UTF-8", 200, "{\"operators\":[],\"notice\":{\"version\":\"\xff\",\"hash\":\"\"}}", "MALFORMED", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.server.script(kApi + "/options", ScriptedAnswer{c.status, c.body});
    auto r = rig.run(rig.api->options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    if (c.text) {
      EXPECT_EQ(r.error().message_tr, c.text);
    }
  }
  // One request each, none followed, none renewed.
  EXPECT_EQ(rig.server.requests_to(kApi + "/options").size(), std::size(cases));
  EXPECT_EQ(rig.tokens->renewals(), 0);
}

TEST(MobilClient, AnswerSizeCap) {
  MobilRig rig;
  // The cap covers the whole body, so the padding is worked out from the length of the record:
  // 131072 bytes in total still pass, 131073 do not.
  const std::string base = options_body();
  // Padding with white space after the value keeps the record readable.
  rig.server.script(kApi + "/options", ScriptedAnswer{200, base + std::string(131072 - base.size(), ' ')});
  rig.server.script(kApi + "/options", ScriptedAnswer{200, base + std::string(131073 - base.size(), ' ')});
  rig.server.script(kApi + "/options", ScriptedAnswer{200, base + std::string(4 << 20, ' ')});
  EXPECT_EQ(code_of(rig.run(rig.api->options())), "ok");
  EXPECT_EQ(code_of(rig.run(rig.api->options())), "MALFORMED");
  EXPECT_EQ(code_of(rig.run(rig.api->options())), "MALFORMED");
}

TEST(MobilClient, RequestShapeAndTheOriginWithoutTrailingSlashes) {
  MobilRig rig;
  auto r = rig.run(rig.api->options());
  ASSERT_TRUE(r) << r.error().code;
  auto seen = rig.server.requests_to(kApi + "/options");
  ASSERT_EQ(seen.size(), 1u);
  // The rig appends two slashes to the origin. Had the client kept them, the target would start
  // with extra slashes and differ from this path.
  EXPECT_EQ(seen[0].target, kApi + "/options");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + rig.token);
  EXPECT_EQ(seen[0].headers["user-agent"], "dravik-zavi-ruzed/0.3.13");
  EXPECT_TRUE(rig.server.violations().empty());
}

TEST(MobilClient, TokenRenewal) {
  // A server code UNAUTHORIZED with status 400 renews and repeats, like a 401.
  {
    MobilRig rig;
    // The server itself issues the new token, because the repeat has no scripted answer and must
    // be accepted as a normal request.
    const std::string fresh = rig.server.issue_access_token("ali@x.com");
    rig.tokens->renew_to(fresh);
    rig.server.script(kApi + "/options", ScriptedAnswer{400, "{\"code\":\"UNAUTHORIZED\"}"});
    EXPECT_EQ(code_of(rig.run(rig.api->options())), "ok");
    auto seen = rig.server.requests_to(kApi + "/options");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].headers["authorization"], "Bearer " + fresh);
  }
  // 401 and no renewal: the first error, one request.
  {
    MobilRig rig;
    rig.server.script(kApi + "/options", ScriptedAnswer{401, ""});
    EXPECT_EQ(code_of(rig.run(rig.api->options())), "UNAUTHORIZED");
    EXPECT_EQ(rig.server.requests_to(kApi + "/options").size(), 1u);
    // The count covers attempts: no token was queued, so the one renewal gave nothing and the
    // request was not repeated.
    EXPECT_EQ(rig.tokens->renewals(), 1);
  }
  // 401, a renewal, 401 again: two requests, no third.
  {
    MobilRig rig;
    rig.tokens->renew_to(rig.server.issue_access_token("ali@x.com"));
    rig.server.script(kApi + "/options", ScriptedAnswer{401, ""});
    // The repeat meets a 403 with the code NOPE, and the call still ends as UNAUTHORIZED. No
    // further token is queued, so a second renewal attempt might show only in the renewal count,
    // not as a third request.
    rig.server.script(kApi + "/options", ScriptedAnswer{403, "{\"code\":\"NOPE\"}"});
    EXPECT_EQ(code_of(rig.run(rig.api->options())), "UNAUTHORIZED");
    EXPECT_EQ(rig.server.requests_to(kApi + "/options").size(), 2u);
    EXPECT_EQ(rig.tokens->renewals(), 1);
  }
  // No token and no renewal: nothing is sent.
  {
    MobilRig rig;
    rig.tokens->set(std::nullopt);
    EXPECT_EQ(code_of(rig.run(rig.api->options())), "UNAUTHORIZED");
    EXPECT_TRUE(rig.server.requests().empty());
  }
  // No token, but a renewal: one request with the renewed token.
  {
    MobilRig rig;
    rig.tokens->set(std::nullopt);
    rig.tokens->renew_to(rig.token);
    EXPECT_EQ(code_of(rig.run(rig.api->options())), "ok");
    EXPECT_EQ(rig.server.requests().size(), 1u);
  }
}

TEST(MobilClient, RetryWritesOneInfoEventAndNoSecretAtTrace) {
  std::string token;
  const std::string log = dravik_test::capture_log("trace", [&] {
    MobilRig rig;
    token = rig.token;
    rig.tokens->renew_to(rig.server.issue_access_token("ali@x.com"));
    rig.server.script(kApi + "/options", ScriptedAnswer{401, "{\"secret\":\"gövde-x7Q\"}"});
    rig.server.script(kApi + "/options", ScriptedAnswer{401, ""});
    auto r = rig.run(rig.api->options());
    if (r || r.error().code != "UNAUTHORIZED") std::abort();
  });
  std::size_t count = 0;
  for (std::size_t at = log.find("tazelendi, bir kez yinelenecek"); at != std::string::npos;
       at = log.find("tazelendi, bir kez yinelenecek", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << log;
  EXPECT_NE(log.find("mobil imza: options reddedildi: http=401 kod=UNAUTHORIZED"), std::string::npos) << log;
  EXPECT_EQ(log.find("x7Q"), std::string::npos) << log;  // no token, no body
  // The path has mobil-imza with a hyphen and the client's log prefix has a space, so its own
  // messages do not trip this check.
  EXPECT_EQ(log.find("mobil-imza"), std::string::npos) << log;  // no URL
}

TEST(MobilClient, SessionIdIsCheckedBeforeAnything) {
  MobilRig rig;
  // The ids break the form in different ways: upper-case hex digits, a last group of eleven
  // digits, a plus in place of a hyphen, and a path that would lead to another endpoint.
  for (const char* id : {"0123ABCD-0000-4000-8000-000000000000", "0123abcd-0000-4000-8000-00000000000",
                         "0123abcd+0000-4000-8000-000000000000", "../options"}) {
    SCOPED_TRACE(id);
    auto r = rig.run(rig.api->session_status(id));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "MALFORMED");
    // abandon returns nothing that could report a bad id, so only the empty request list after the
    // loop shows that it sent nothing.
    rig.run(finished(rig.api->abandon(id)));
  }
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_TRUE(session_id_valid("0123abcd-0000-4000-8000-000000000000"));
}

TEST(MobilClient, SilentServerIsNetworkAndAbandonGivesUp) {
  MobilClientSettings limits;
  limits.request_timeout = std::chrono::milliseconds(1500);
  limits.abandon_timeout = std::chrono::milliseconds(500);
  MobilRig rig(limits);
  rig.server.script(kApi + "/options", ScriptedAnswer{200, "", "application/json", ScriptedAnswer::Mode::SilentBeforeStatus});
  EXPECT_EQ(code_of(rig.run(rig.api->options())), "NETWORK");
  const std::string id = "0123abcd-0000-4000-8000-000000000000";
  rig.server.script(kApi + "/sessions/" + id + "/abandon",
                    ScriptedAnswer{200, "", "application/json", ScriptedAnswer::Mode::SilentBeforeStatus});
  // Returns although the server never answers; the request went out once with the body {}.
  rig.run(finished(rig.api->abandon(id)));
  auto seen = rig.server.requests_to(kApi + "/sessions/" + id + "/abandon");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[0].method, "POST");
  // Abandon never renews: without a token it sends nothing.
  rig.tokens->set(std::nullopt);
  // A valid token is queued on purpose: if abandon did ask for a renewal, it would get one, and
  // both counts below would change.
  rig.tokens->renew_to(rig.token);
  rig.run(finished(rig.api->abandon(id)));
  EXPECT_EQ(rig.server.requests_to(kApi + "/sessions/" + id + "/abandon").size(), 1u);
  EXPECT_EQ(rig.tokens->renewals(), 0);
}

TEST(MobilClient, BoundedBase64) {
  struct Case {
    std::string text;
    // Not simply the decoded length: QQ== yields one byte and passes with 2 but is refused with 1,
    // while QUFB yields three bytes and passes with 3.
    std::size_t max;
    std::optional<std::vector<std::uint8_t>> out;
  };
  // In QQ== each Q is 010000, so the first eight bits give 0x41 and four zero bits are left over.
  // In QR== the R is 010001, which leaves 0001, and the text is refused. Missing padding, a
  // trailing newline and the URL alphabet are refused too.
  const Case cases[] = {
      {"", 32, std::nullopt},
      {std::string(65, 'A'), 32, std::nullopt},
      {"QQ", 2, std::nullopt},
      {"QQ==", 2, std::vector<std::uint8_t>{0x41}},
      {"QQ==", 1, std::nullopt},
      {"QR==", 2, std::nullopt},
      {"QUFB\n", 8, std::nullopt},
      {"QUFB", 3, std::vector<std::uint8_t>{0x41, 0x41, 0x41}},
      {"QUFBQQ==", 3, std::nullopt},
      {"-_8=", 8, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.max));
    auto r = decode_b64_bounded(c.text, c.max);
    if (c.out) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, "MALFORMED");
    }
  }
  // An empty list is accepted, but one empty item refuses the whole list.
  EXPECT_TRUE(decode_b64_list({}));
  auto list = decode_b64_list({"QQ==", "", "QQ=="});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().code, "MALFORMED");
}

// Without a readable answer the sign request may still have reached the phone, so network and
// malformed errors both become SIGN_UNCONFIRMED, whose text tells the user to reject what appears.
// A definite refusal such as RATE_LIMITED keeps its code.
TEST(MobilClient, UnconfirmedSignMapping) {
  EXPECT_EQ(unconfirmed_sign_error(mobile_network_error()).code, "SIGN_UNCONFIRMED");
  EXPECT_EQ(unconfirmed_sign_error(mobile_malformed_error()).message_tr,
            "İstek sunucuya ulaştırılamadı ya da yanıt alınamadı. Telefonunuzda bir imza isteği görünürse reddedin.");
  EXPECT_EQ(unconfirmed_sign_error(mobile_error_message("RATE_LIMITED")).code, "RATE_LIMITED");
  EXPECT_EQ(mobile_error_message("ALG_UNSUPPORTED").code, "ALG_UNSUPPORTED");
  EXPECT_EQ(mobile_error_message("").code, "MOBIL_ZOZO_FAILED");
}

}  // namespace
