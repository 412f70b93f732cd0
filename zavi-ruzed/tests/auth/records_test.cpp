// The challenge records, the session view and the member user record: building rules and page forms.
#include <gtest/gtest.h>

#include "auth/challenge.h"
#include "auth/member_user.h"
#include "auth/session_view.h"
#include "json/write.h"

using namespace dravik_zozo_derez::auth;
using dravik_qes_core::json::dump_compact;
using dravik_qes_core::json::Value;

TEST(Challenge, MethodsFromServerTexts) {
  struct Row {
    std::vector<std::string> texts;
    std::string methods;
    bool passkey_only;
  };
  // Unknown texts are dropped, and case matters: "sms" and "TOTP" both go. "passkey" is recognised
  // but not listed as a method. If nothing is left, a passkey seen on the way sets passkey_only;
  // otherwise phone_otp is filled in, as for the empty list. Repeated methods are kept, so two
  // totp texts give two entries.
  const Row rows[] = {
      {{"passkey"}, "[]", true},
      {{}, R"(["phone_otp"])", false},
      {{"sms", "TOTP"}, R"(["phone_otp"])", false},
      {{"totp", "fido", "passkey"}, R"(["totp"])", false},
      {{"passkey", "phone_otp"}, R"(["phone_otp"])", false},
      {{"totp", "totp"}, R"(["totp","totp"])", false},
      {{"passkey", "passkey", "Passkey"}, "[]", true},
  };
  for (const auto& row : rows) {
    auto c = challenge_from_answer("ch", std::nullopt, row.texts);
    EXPECT_EQ(*dump_compact(serialize_login_methods(c.methods)), row.methods);
    EXPECT_EQ(c.passkey_only, row.passkey_only);
    // The builder leaves the expiry unset; a caller that knows it sets it afterwards.
    EXPECT_FALSE(c.expires_at.has_value());
  }
}

// Compares the exact text, so the order of the keys counts. Empty optionals are written as null,
// first the expiry and then, after the swap below, the phone.
TEST(Challenge, PageFormKeepsKeyOrder) {
  auto c = challenge_from_answer("ch-1", std::string("+90 5** ** 67"), {"totp"});
  EXPECT_EQ(*dump_compact(challenge_json(c)),
            R"({"challenge_token":"ch-1","masked_phone":"+90 5** ** 67","methods":["totp"],"passkey_only":false,"expires_at":null})");
  c.masked_phone.reset();
  c.expires_at = "2026-12-17T06:00:00Z";
  EXPECT_EQ(*dump_compact(challenge_json(c)),
            R"({"challenge_token":"ch-1","masked_phone":null,"methods":["totp"],"passkey_only":false,"expires_at":"2026-12-17T06:00:00Z"})");
}

// parse_mfa_method returns either the method or the refusal text to show. Passkey is a known
// method with its own refusal, while everything unknown shares one text.
TEST(Challenge, MethodFromThePage) {
  const std::string unknown = "Geçersiz doğrulama yöntemi.";
  const std::string passkey = "Passkey bu sürümde desteklenmiyor. Telefon veya TOTP ile devam edin.";
  EXPECT_EQ(std::get<MfaMethod>(parse_mfa_method("phone_otp")), MfaMethod::PhoneOtp);
  EXPECT_EQ(std::get<MfaMethod>(parse_mfa_method("totp")), MfaMethod::Totp);
  // The match is exact: a space before or after, or capital letters, make the method unknown.
  for (auto [text, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"passkey", passkey}, {"TOTP", unknown}, {" totp", unknown}, {"", unknown}, {"phone_otp ", unknown}}) {
    auto out = parse_mfa_method(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(out)) << text;
    EXPECT_EQ(std::get<std::string>(out), refusal);
  }
  EXPECT_FALSE(mfa_method_from_text("Totp").has_value());
  // The plain lookup does know passkey; the refusal comes only from parse_mfa_method.
  EXPECT_EQ(mfa_method_from_text("passkey"), MfaMethod::Passkey);
}

TEST(SessionView, DisplayNameAndBuilders) {
  struct Row {
    std::optional<std::string> first, last;
    std::string expected;
  };
  // Each part is trimmed and the parts that remain are joined by one space; if both are blank the
  // email stands in. Trimming also removes the Unicode spaces U+3000 and U+00A0. The first literal
  // of that row is split because "A" is a hex digit and would otherwise be read as part of the
  // escape before it.
  const Row rows[] = {
      {"  Ayşe ", std::nullopt, "Ayşe"},
      {std::nullopt, std::nullopt, "ayse@ornek.com.tr"},
      {"", "  ", "ayse@ornek.com.tr"},
      {"Ayşe", "Yılmaz", "Ayşe Yılmaz"},
      {"\xe3\x80\x80" "Ayşe Nur\t", " Yılmaz\xc2\xa0", "Ayşe Nur Yılmaz"},
      {std::nullopt, " Yılmaz", "Yılmaz"},
  };
  for (const auto& row : rows) {
    client::Profile p;
    p.email = "ayse@ornek.com.tr";
    p.first_name = row.first;
    p.last_name = row.last;
    EXPECT_EQ(full_name(p), row.expected);
  }
  client::Profile p;
  p.email = "Ayse@Ornek.com.tr";
  p.first_name = "Ayşe";
  p.is_admin = true;
  // The email keeps its capitals on the way from the profile to the page.
  EXPECT_EQ(*dump_compact(auth_status_json(session_view_from_profile(p))),
            R"({"logged_in":true,"email":"Ayse@Ornek.com.tr","display_name":"Ayşe","is_admin":true,"restore_hint":"none"})");
  EXPECT_EQ(*dump_compact(auth_status_json(default_session_view())),
            R"({"logged_in":false,"email":"","display_name":"","is_admin":false,"restore_hint":"none"})");
  // A view with a hint is the signed-out default with only restore_hint changed.
  EXPECT_EQ(*dump_compact(auth_status_json(session_view_with_hint("expired"))),
            R"({"logged_in":false,"email":"","display_name":"","is_admin":false,"restore_hint":"expired"})");
}

// serialize_profile writes the user under the given key of an existing object and leaves the other
// keys alone. A missing user is written as null, and the second call replaces that null with the
// record.
TEST(SessionView, MemberUserRecord) {
  Value member = Value::object();
  member["id"] = "m1";
  serialize_profile(member, "user", std::nullopt);
  EXPECT_EQ(*dump_compact(member), R"({"id":"m1","user":null})");
  serialize_profile(member, "user", OrgUserDto{"u1", std::string("a@b.c"), std::nullopt, std::string("Kaya")});
  EXPECT_EQ(*dump_compact(member), R"({"id":"m1","user":{"id":"u1","email":"a@b.c","first_name":null,"last_name":"Kaya"}})");
}
