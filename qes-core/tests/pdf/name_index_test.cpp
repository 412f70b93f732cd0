// The one-pass name index gives the positions that std::string_view::find gives for each name, for any bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pdf/name_index.h"

namespace {

using dravik_qes_core::pdf::NameIndex;

// Every position of `name` in `bytes`, overlapping ones included: the answer of find from each position on.
std::vector<std::size_t> by_find(std::string_view bytes, std::string_view name) {
  std::vector<std::size_t> out;
  for (std::size_t at = bytes.find(name); at != std::string_view::npos; at = bytes.find(name, at + 1)) out.push_back(at);
  return out;
}

void expect_same_as_find(std::string_view bytes, std::initializer_list<std::string_view> names) {
  const NameIndex index(bytes, names);
  std::size_t which = 0;
  for (std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    const auto positions = index.positions(which);
    EXPECT_EQ(std::vector<std::size_t>(positions.begin(), positions.end()), by_find(bytes, name));
    EXPECT_EQ(index.contains(which), bytes.find(name) != std::string_view::npos);
    for (std::size_t from = 0; from <= bytes.size() + 1; ++from) {
      ASSERT_EQ(index.find(which, from), bytes.find(name, from)) << "from " << from;
    }
    ++which;
  }
}

TEST(NameIndex, FindsWhatFindFinds) {
  struct Row {
    const char* what;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"empty", ""},
      {"a lone slash", "/"},
      {"a name at the very end", "xx /Contents"},
      {"a name cut off by the end", "xx /Conten"},
      {"names that share their second byte", "/Certs /CRLs /Contents /C /Cx /CRL /Certs/CRLs"},
      {"glued names and no space", "/ByteRange/ByteRange[0 1 2 3]/Contents<00>"},
      {"a name inside a string and a stream", "(a /DSS b) stream\n/DSS\nendstream"},
      {"a self-overlapping name", "/A/A/A/A/A"},
      {"slashes only", "////////"},
      {"a name longer than the bytes", "/Co"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    expect_same_as_find(r.bytes, {"/Contents", "/ByteRange", "/DSS", "/Certs", "/CRLs", "/C", "/A/A", "/Co"});
  }
}

// Random PDF-like bytes dense with slashes and with the names' own letters, where a search that skipped a "/" or
// compared past the end would part from find.
TEST(NameIndex, FindsWhatFindFindsInRandomBytes) {
  std::mt19937 rng(63);
  const std::string alphabet = "/ContsByRagDSCRLOP<>[]() \n\r\t0";
  for (int round = 0; round < 50; ++round) {
    std::string bytes(static_cast<std::size_t>(rng() % 3000), ' ');
    for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
    // Whole names sprinkled in, some at the end.
    for (std::string_view name : {"/Contents", "/ByteRange", "/DSS", "/CRLs"}) {
      for (int k = 0; k < 5 && !bytes.empty(); ++k) bytes.replace(rng() % bytes.size(), 0, name);
    }
    if (round % 2 == 0) bytes += "/Contents";
    expect_same_as_find(bytes, {"/Contents", "/ByteRange", "/DSS", "/CRLs", "/Co"});
  }
}

TEST(NameIndex, ANameThatIsNotASlashAndMoreIsNeverFound) {
  const NameIndex index("a/b/c", {"/", "b", "/b"});
  EXPECT_TRUE(index.positions(0).empty());
  EXPECT_TRUE(index.positions(1).empty());
  EXPECT_EQ(std::vector<std::size_t>(index.positions(2).begin(), index.positions(2).end()), std::vector<std::size_t>{1});
}

}  // namespace
