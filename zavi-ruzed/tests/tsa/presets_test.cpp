// The built-in authority list and the stored-credential form.
#include <gtest/gtest.h>

#include <set>

#include "support/shell_rig.h"
#include "tsa/direct_address.h"
#include "tsa/presets.h"
#include "tsa/stored_credential.h"

namespace {

using namespace dravik_zozo_derez::tsa;

// Pins the built-in authority list as the tsa_presets command returns it, and the stored form of a
// credential. The first test goes through a ShellRig: it sends the command, waits for the answer
// under the returned id and compares every row with its position, which fixes the order of rows,
// the order of members inside a row and the place where the free rows end. The second test calls
// the key, write and read functions directly and needs no rig.
TEST(TsaPresets, TwentyOneRowsInOrderThroughTheCommand) {
  dravik_test::ShellRig rig;
  auto id = rig.send("main", "tsa_presets", "{}");
  auto a = rig.host.wait_answer(id);
  ASSERT_TRUE(a);
  ASSERT_EQ((*a)["ok"], true);
  const auto& rows = (*a)["value"];
  ASSERT_EQ(rows.size(), 21u);
  const char* ids[] = {"freetsa",  "digicert", "sectigo",  "globalsign", "certum",      "entrust",      "microsoft",
                       "quovadis", "sslcom",   "swisssign", "identrust", "aimoda",      "comodoca",     "wotrus",
                       "quovadis_ch", "apple", "accv",      "aped",       "belgium",    "izenpe",       "qtsa_alfasign"};
  std::set<std::string> urls;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(r["id"], ids[i]);
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "url", "category", "qualified", "auth_required", "note_tr"}));
    // Rows 0 to 15 are free and 16 to 20 qualified, so a row inserted before the end moves this
    // boundary and the single row that asks for a login.
    EXPECT_EQ(r["qualified"], i >= 16);
    EXPECT_EQ(r["category"], i >= 16 ? "qualified" : "free");
    EXPECT_EQ(r["auth_required"], i == 20);
    EXPECT_TRUE(url_host(r["url"].get<std::string>()));
    urls.insert(r["url"].get<std::string>());
  }
  EXPECT_EQ(urls.size(), 21u);
  EXPECT_EQ(rows[0]["note_tr"], "Topluluk işletimli ücretsiz TSA. Kimlik gerektirmez.");
  EXPECT_EQ(rows[19]["note_tr"], "AB Güven Listesi'nde nitelikli TSA. Erişim koşulları değişebilir.");
  EXPECT_TRUE(rows[20]["label"].get<std::string>().ends_with(" / AlfaSign (Romanya)"));
}

TEST(TsaPresets, CredentialFormAndKey) {
  EXPECT_EQ(tsa_cred_key("  https://a/ts \t"), "tsa-cred:https://a/ts");
  EXPECT_EQ(cred_wire_json({"ali", "p\"w"}), R"({"u":"ali","p":"p\"w"})");
  // Members may come in either order and unknown ones are ignored, while an array is read by
  // position, user first. A missing, repeated or non-text member yields no credential at all.
  const std::pair<const char*, std::optional<std::pair<std::string, std::string>>> reads[] = {
      {R"({"u":"a","p":"b"})", std::pair{"a", "b"}},
      {R"({"p":"b","x":1,"u":"a"})", std::pair{"a", "b"}},
      {R"(["a","b"])", std::pair{"a", "b"}},
      {R"({"u":"a"})", std::nullopt},
      {R"({"u":"a","p":"b","p":"c"})", std::nullopt},
      {R"({"u":"a","p":5})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, want] : reads) {
    auto got = read_cred_wire(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      EXPECT_EQ(got->user, want->first) << text;
      EXPECT_EQ(got->password, want->second) << text;
    }
  }
}

}  // namespace
