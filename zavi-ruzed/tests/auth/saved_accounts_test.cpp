// accounts.json: the account key, the exact file text, replacement by key, unusable files and the page form.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "auth/account_key.h"
#include "auth/saved_accounts.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez::auth;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// Pins the saved-account list in accounts.json: how an email becomes the key of its entry, the
// exact text written, and how entries are replaced, removed and read back. The tests change the
// list through the save and remove functions, then look at the loaded list or at the raw file.
// Some write the file by hand first, to see how foreign or broken content is treated. The last one
// saves from several threads at once.
TEST(AccountKey, TrimsUnicodeWhiteSpaceAndLowersOnlyAscii) {
  // Trimming covers U+00A0 and U+3000 as well as ASCII blanks. Lowering touches ASCII letters
  // alone: in the third row ULE becomes ule while Ş and İ stay capital. An email made of blanks
  // gives an empty key.
  const struct {
    const char* email;
    const char* key;
  } rows[] = {
      {" ALI@X.COM ", "ali@x.com"},
      {"\u00a0\tAli@X.com\u3000\n", "ali@x.com"},
      {"ŞULE.İNCE@X.COM", "Şule.İnce@x.com"},
      {"ayşe@örnek.com.tr", "ayşe@örnek.com.tr"},
      {"  ", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(account_key(row.email), row.key) << row.email;
  EXPECT_EQ(device_token_name("ali@x.com"), "ali@x.com::device");
}

// GoogleTest builds a new fixture for each test, so every test has its own ScratchHome and sees no
// accounts from another.
class SavedAccountsTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.data_dir() / "accounts.json"; }
  ScratchHome home;
};

// Matches the whole text, so fractions of a second or an offset such as +03:00 fail. It checks the
// shape and not the ranges: month 99 would pass.
bool whole_second_utc(const std::string& text) {
  static const std::regex pattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return std::regex_match(text, pattern);
}

TEST_F(SavedAccountsTest, FirstSaveCreatesTheFolderAndWritesTheExactText) {
  ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
  // The save and load functions take no path, so this equality shows that they work on the scratch
  // file.
  EXPECT_EQ(saved_accounts_path(), file());
  save_account(" Ali@X.com ", "  Ali Veli ");
  const auto list = load_saved_accounts();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(whole_second_utc(list[0].last_login)) << list[0].last_login;
  // The time of the save can't be known beforehand, so the loaded value is checked for its shape
  // and then put into the expected text. The id is the lowered key, while the email loses its
  // outer blanks but keeps its capitals. No newline follows the closing bracket.
  const std::string expected = "[\n  {\n    \"id\": \"ali@x.com\",\n    \"email\": \"Ali@X.com\",\n"
                               "    \"display_name\": \"Ali Veli\",\n    \"last_login\": \"" +
                               list[0].last_login + "\"\n  }\n]";
  EXPECT_EQ(read_text(file()), expected);
}

TEST_F(SavedAccountsTest, SameKeyReplacesAndMovesToTheFront) {
  write_text(file(), R"([{"id":"ali@x.com","email":"ali@x.com","display_name":"A","last_login":"2020-01-01T00:00:00Z"},
                       {"id":"b@x.com","email":"b@x.com","display_name":"B","last_login":"2021-01-01T00:00:00Z"}])");
  // This save turns the order into b, ali, and the next one turns it back into ali, b. Without it
  // ali would already be in front, and the order checked below would prove nothing.
  save_account("b@x.com", "B");
  save_account("ALI@x.COM", "Ali");
  const auto list = load_saved_accounts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "ali@x.com");
  EXPECT_EQ(list[0].email, "ALI@x.COM");  // the newer form
  EXPECT_EQ(list[0].display_name, "Ali");
  EXPECT_NE(list[0].last_login, "2020-01-01T00:00:00Z");
  EXPECT_EQ(list[1].id, "b@x.com");
}

TEST_F(SavedAccountsTest, UnusableFileReadsAsEmptyAndTheNextSaveReplacesIt) {
  // One bad element discards the whole list: in the fifth text the first entry is fine, but the
  // second has no id. Optional fields may be absent, yet a number or null in their place is
  // refused, as are a repeated key and text after the array.
  const char* files[] = {
      "",
      "not json",
      "{}",
      "[1]",
      R"([{"id":"a@x.com","email":"a@x.com"},{"email":"b@x.com"}])",
      R"([{"id":"a@x.com"}])",
      R"([{"id":"a@x.com","email":"a@x.com","display_name":7}])",
      R"([{"id":"a@x.com","email":"a@x.com","last_login":null}])",
      R"([{"id":"a@x.com","email":"a@x.com","id":"b@x.com"}])",
      R"([{"id":"a@x.com","email":"a@x.com"}] x)",
  };
  for (const char* text : files) {
    write_text(file(), text);
    EXPECT_TRUE(load_saved_accounts().empty()) << text;
  }
  // The last unusable text is still on disk here, so this save starts from a file that can't be
  // read and must end with just its own entry.
  save_account("c@x.com", "C");
  const auto list = load_saved_accounts();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "c@x.com");
}

TEST_F(SavedAccountsTest, ExtraKeysAreReadButNotWrittenBackAndMissingOptionalsAreEmpty) {
  write_text(file(), R"(  [{"email":"a@x.com","extra":{"x":1},"id":"a@x.com"}]  )");
  const auto list = load_saved_accounts();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (SavedAccount{"a@x.com", "a@x.com", "", ""}));
  // No entry matches, but the call still writes the file, which shows the written form of what was
  // read: the extra key is gone and the missing optionals are empty strings.
  remove_saved_account("nobody@x.com");  // rewrites the list unchanged
  EXPECT_EQ(read_text(file()),
            "[\n  {\n    \"id\": \"a@x.com\",\n    \"email\": \"a@x.com\",\n    \"display_name\": \"\",\n"
            "    \"last_login\": \"\"\n  }\n]");
  // Removing the last entry leaves a file with an empty array and does not delete the file.
  remove_saved_account("a@x.com");
  EXPECT_EQ(read_text(file()), "[]");
}

TEST_F(SavedAccountsTest, AnEmailWithAnEmptyKeyIsNotSaved) {
  // The no-break space is trimmed like the blanks around it, so the key is empty and not even an
  // empty list is written.
  save_account(" \u00a0 ", "Nobody");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SavedAccountsTest, PageFormIsCompactInListOrder) {
  // The entries are out of key order on purpose, so a sorting writer would fail, and é must come
  // out as itself and not as an escape.
  const std::vector<SavedAccount> list = {{"b@x.com", "B@x.com", "Bé", "2024-05-01T10:00:00Z"},
                                          {"a@x.com", "a@x.com", "", ""}};
  EXPECT_EQ(saved_accounts_json(list),
            R"([{"id":"b@x.com","email":"B@x.com","display_name":"Bé","last_login":"2024-05-01T10:00:00Z"},)"
            R"({"id":"a@x.com","email":"a@x.com","display_name":"","last_login":""}])");
  EXPECT_EQ(saved_accounts_json({}), "[]");
}

TEST_F(SavedAccountsTest, ConcurrentChangesLoseNoElement) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each save reads the list, adds an entry and writes it back. If two threads started from the
    // same list, the later write would drop the other's entry and the count would fall below
    // eight. The index is captured by value because the loop changes it while threads run.
    threads.emplace_back([i] { save_account("user" + std::to_string(i) + "@x.com", "U"); });
  }
  // The joins come before the load so that the count sees every save, and because destroying a
  // thread that is still joinable ends the process.
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_saved_accounts().size(), static_cast<size_t>(kThreads));
}

}  // namespace
