// The states the long-term step keeps over the first bytes of its document: each one is the SHA-256 state over
// exactly the bytes before it, however it was reached (one pass, a given start, an extension after an append).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/sha.h>

#include "lta/prefix_digests.h"

namespace {

using namespace dravik_qes_core;

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string text(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 61);
  return s;
}

void expect_states_match(const lta::PrefixDigests& digests, std::string_view bytes) {
  ASSERT_FALSE(digests.all().empty());
  std::uint64_t previous = 0;
  for (const pades::InputDigests& state : digests.all()) {
    EXPECT_GT(state.len, previous) << "states out of order";
    previous = state.len;
    ASSERT_LE(state.len, bytes.size());
    EXPECT_EQ(digests.sha256_of(state.len), sha256(bytes.substr(0, state.len))) << "at " << state.len;
  }
  EXPECT_EQ(digests.all().back().len, bytes.size());
}

TEST(PrefixDigests, EveryStateIsTheDigestOfTheBytesBeforeIt) {
  const std::string bytes = text(100000, 'a');
  const std::string other = text(100000, 'b');  // the same length, other bytes: a start over these must not count
  auto start_of = [](std::string_view over, std::uint64_t len) {
    auto d = lta::PrefixDigests::over(over.substr(0, len), {});
    EXPECT_TRUE(d);
    return *d->at(len);
  };
  const pades::InputDigests start = start_of(bytes, 70000);
  struct Case {
    const char* name;
    std::vector<std::uint64_t> marks;
    const pades::InputDigests* start;
    std::vector<std::uint64_t> kept;
  };
  const Case cases[] = {
      {"no marks", {}, nullptr, {100000}},
      {"marks in any order, one twice, one past the end", {5000, 1, 60000, 5000, 200000}, nullptr,
       {1, 5000, 60000, 100000}},
      {"a start, marks after it", {80000, 99999}, &start, {70000, 80000, 99999, 100000}},
      {"a start, marks before and after it", {10, 64000, 80000}, &start, {10, 64000, 70000, 80000, 100000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto digests = lta::PrefixDigests::over(bytes, c.marks, c.start);
    ASSERT_TRUE(digests);
    std::vector<std::uint64_t> kept;
    for (const auto& state : digests->all()) kept.push_back(state.len);
    EXPECT_EQ(kept, c.kept);
    expect_states_match(*digests, bytes);
    EXPECT_EQ(digests->at(12345), nullptr);
    EXPECT_FALSE(digests->sha256_of(12345));
  }
  // A start taken over other bytes is the caller's word, not checked here: the answer is the other bytes' digest
  // at its length, which is why only a state over these very bytes may be handed in.
  const pades::InputDigests foreign = start_of(other, 70000);
  auto digests = lta::PrefixDigests::over(bytes, {}, &foreign);
  ASSERT_TRUE(digests);
  EXPECT_EQ(digests->sha256_of(70000), sha256(std::string_view(other).substr(0, 70000)));
}

TEST(PrefixDigests, ExtendingAfterAnAppendKeepsTheEarlierStates) {
  std::string bytes = text(50000, 'c');
  auto digests = lta::PrefixDigests::over(bytes, {20000});
  ASSERT_TRUE(digests);
  bytes += text(3000, 'd');
  ASSERT_TRUE(digests->extend(bytes, {51000}));
  expect_states_match(*digests, bytes);
  EXPECT_TRUE(digests->at(20000));
  EXPECT_TRUE(digests->at(50000));
  EXPECT_TRUE(digests->at(51000));
  // Bytes shorter than the last state are not an append: nothing changes.
  const std::size_t kept = digests->all().size();
  EXPECT_FALSE(digests->extend(std::string_view(bytes).substr(0, 40000)));
  EXPECT_EQ(digests->all().size(), kept);
  expect_states_match(*digests, bytes);
}

}  // namespace
