// Changing the approved list: its written form, approvals under the lock, withdrawals, and the file-name check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_home.h"
#include "trust_store/approved_list.h"
#include "trust_store/root_name.h"
#include "trust_store/trust_lists.h"

namespace {

namespace fs = std::filesystem;
namespace ts = dravik_zozo_derez::trust_store;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// Zero-pads n to 64 lower-case hex digits, the shape of a written SHA-256; the 65th byte of the
// buffer holds the terminator. digest_n(26) is 62 zeros followed by "1a". Because the width is
// fixed, text order equals number order, and the sorting checks below rely on that.
std::string digest_n(int n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

class StoreWrites : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  std::string list_text() const { return read_text(ts::approved_list_path(folder_)); }
  ScratchHome home_;
  // Initialised from home_, so it must stay declared after it: members are built in declaration
  // order.
  fs::path folder_ = home_.path() / "trusted-roots";
};

TEST_F(StoreWrites, WrittenFormIsSortedAndReadsBack) {
  // Handed over out of order on purpose. The entry without a name must come out as the bare digest
  // with no trailing space, and "my root.pem" shows that a blank inside a name survives the way
  // back.
  const ts::ApprovedList list = {{digest_n(2), "b.crt"}, {digest_n(1), std::nullopt}, {digest_n(3), "my root.pem"}};
  ASSERT_TRUE(ts::write_approved_list(folder_, list));
  EXPECT_EQ(list_text(), digest_n(1) + "\n" + digest_n(2) + " b.crt\n" + digest_n(3) + " my root.pem\n");
  EXPECT_EQ(ts::read_approved_list(folder_), list);
  // Writing an empty list leaves an empty file; it does not delete the list.
  ASSERT_TRUE(ts::write_approved_list(folder_, {}));
  EXPECT_TRUE(fs::exists(ts::approved_list_path(folder_)));
  EXPECT_EQ(list_text(), "");
}

TEST_F(StoreWrites, ApproveSetsReplacesAndCleansTheName) {
  // Six letters replace the first six zeros, so both spellings stay 64 digits long and differ only
  // in case. They must count as one root: the second approval replaces the name "first.crt"
  // instead of adding a line.
  const std::string upper = "ABCDEF" + digest_n(7).substr(6);
  const std::string lower = "abcdef" + digest_n(7).substr(6);
  ASSERT_TRUE(ts::approve_extra_root(folder_, upper, "first.crt"));
  EXPECT_EQ(list_text(), lower + " first.crt\n");
  ASSERT_TRUE(ts::approve_extra_root(folder_, lower, "second.crt"));
  ASSERT_TRUE(ts::approve_extra_root(folder_, digest_n(1), ""));
  EXPECT_EQ(list_text(), digest_n(1) + "\n" + lower + " second.crt\n");
  // A name with a line break would forge a second line: it is stored without a name.
  for (const std::string& bad : {std::string("x.crt\n") + digest_n(9), std::string("tab\t.crt"), std::string("c1\xc2\x85.crt")}) {
    // The approval itself still succeeds and only the name is dropped. Besides the line break, a
    // tab and the two-byte UTF-8 form of the control character U+0085 are refused as well.
    ASSERT_TRUE(ts::approve_extra_root(folder_, digest_n(2), bad));
    EXPECT_EQ(ts::read_approved_list(folder_).at(digest_n(2)), std::nullopt) << bad;
    EXPECT_FALSE(ts::read_approved_list(folder_).contains(digest_n(9)));
  }
}

TEST_F(StoreWrites, AnUnreadableListIsNeverRewritten) {
  // Too large: it holds approvals this process cannot see.
  const std::string big = digest_n(1) + " a.crt\n" + std::string(ts::kApprovedListLimit, '\n');
  // The newlines alone fill the limit, and the first line adds 71 bytes, so the file is certainly
  // over it. An approval that took the unreadable list for an empty one would write back a single
  // entry and lose the rest.
  write_text(ts::approved_list_path(folder_), big);
  EXPECT_FALSE(ts::approve_extra_root(folder_, digest_n(2), "b.crt"));
  EXPECT_EQ(list_text(), big);
  // The outer value says whether the call went through, the inner one whether an entry was
  // removed. Digest 1 does stand in the file, yet the answer is false, because the list could not
  // be read.
  auto withdrawn = ts::withdraw_approval(folder_, digest_n(1));
  ASSERT_TRUE(withdrawn);
  EXPECT_FALSE(*withdrawn);
  EXPECT_EQ(list_text(), big);
  // A folder in its place.
  fs::remove(ts::approved_list_path(folder_));
  fs::create_directory(ts::approved_list_path(folder_));
  EXPECT_FALSE(ts::approve_extra_root(folder_, digest_n(2), "b.crt"));
  EXPECT_TRUE(fs::is_directory(ts::approved_list_path(folder_)));
}

TEST_F(StoreWrites, WithdrawRewritesOnlyWhenAnEntryGoes) {
  EXPECT_FALSE(*ts::withdraw_approval(folder_, digest_n(1)));
  EXPECT_FALSE(fs::exists(ts::approved_list_path(folder_))) << "a missing list stays missing";
  ASSERT_TRUE(ts::approve_extra_root(folder_, digest_n(1), "a.crt"));
  ASSERT_TRUE(ts::approve_extra_root(folder_, digest_n(2), "b.crt"));
  // True only because the entry existed; compare the first call of this test, which finds no list,
  // answers false and creates no file.
  EXPECT_TRUE(*ts::withdraw_approval(folder_, digest_n(1)));
  EXPECT_EQ(list_text(), digest_n(2) + " b.crt\n");
}

TEST_F(StoreWrites, ConcurrentApprovalsAndWithdrawalsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  // Entries that stay withdraw nothing; every thread also withdraws its own short-lived entry.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Kept entries are t * 1000 + i and short-lived ones lie 500 higher. With i below 25 the
        // two ranges never meet, nor do those of different threads: thread 2 keeps 2000 to 2024
        // and withdraws 2500 to 2524.
        const int n = t * 1000 + i;
        EXPECT_TRUE(ts::approve_extra_root(folder_, digest_n(n), "r" + std::to_string(n) + ".crt"));
        EXPECT_TRUE(ts::approve_extra_root(folder_, digest_n(n + 500), ""));
        // False here would mean that another thread wrote back a list it had read before this
        // entry was added.
        EXPECT_TRUE(*ts::withdraw_approval(folder_, digest_n(n + 500)));
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto list = ts::read_approved_list(folder_);
  // 8 threads times 25 entries make 200. A larger number would mean a short-lived entry came back,
  // a smaller one that an approval was overwritten.
  EXPECT_EQ(list.size(), static_cast<std::size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const int n = t * 1000 + i;
      ASSERT_TRUE(list.contains(digest_n(n))) << n;
      EXPECT_EQ(list.at(digest_n(n)), "r" + std::to_string(n) + ".crt");
    }
  }
}

TEST(RootFileName, SafeNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Both kinds of slash and a NUL byte are refused anywhere in the name, but dots only when the
  // whole name is "." or "..", so "x..crt" and "..." pass. The explicit lengths keep the NUL
  // inside the std::string; a plain literal would end at it.
  const std::vector<Case> cases = {
      {"kok-sertifika-0123abcd.crt", true}, {"Kök Sertifikası.pem", true}, {".hidden.der", true},
      {"a.b.c.crt", true},                   {"", false},                   {"a/b", false},
      {"a\\b.crt", false},                   {"..", false},                 {"x..crt", true},
      {"../x.crt", false},                   {std::string("a\0b.crt", 7), false},
      {std::string(1, '\0'), false},        {".", false},                  {"v1..2-0123abcd.crt", true},
      {"..\\x.crt", false},                  {"...", true},
  };
  for (const auto& c : cases) {
    auto r = ts::is_safe_root_file_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error(), "Geçersiz dosya adı.");
    }
  }
}

TEST(TrustLists, ThirdListIsReplacedWhole) {
  using Der = dravik_qes_core::trust::Der;
  // The base already has a third list of two entries, so a merge would show up as three entries
  // instead of one.
  const ts::TrustLists base{{Der{1}}, {Der{2}, Der{3}}, std::vector<Der>{Der{9}, Der{8}}};
  const auto set = ts::set_third_list(base, {Der{4}});
  EXPECT_EQ(set.first, base.first);
  EXPECT_EQ(set.second, base.second);
  ASSERT_TRUE(set.third);
  EXPECT_EQ(*set.third, std::vector<Der>{Der{4}});
  const auto emptied = ts::set_third_list(ts::TrustLists{}, {});
  ASSERT_TRUE(emptied.third) << "an empty list is still a list";
  EXPECT_TRUE(emptied.third->empty());
}

}  // namespace
