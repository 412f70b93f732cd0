// The approved list: its place beside the folder, the line format and the size limit of reading it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_home.h"
#include "trust_store/approved_list.h"

namespace {

namespace fs = std::filesystem;
using dravik_zozo_derez::trust_store::ApprovedList;
using dravik_zozo_derez::trust_store::approved_list_path;
using dravik_zozo_derez::trust_store::parse_approved_list;
using dravik_zozo_derez::trust_store::read_approved_list;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// Checks the list in three steps: the path derived from the folder, the parser on text in memory,
// and the reader on real files in a scratch home. Both digests serve as input and as expected
// keys, so they must stay 64 lower-case hex digits.
const std::string kA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// The cast to unsigned char matters because toupper is undefined for negative values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// With a trailing slash, plain appending would give "trusted-roots/.approved" inside the folder;
// both spellings must lead to the same sibling file.
TEST(ApprovedList, PathIsBesideTheFolder) {
  EXPECT_EQ(approved_list_path("/home/u/.dravik-qes/trusted-roots"), fs::path("/home/u/.dravik-qes/trusted-roots.approved"));
  EXPECT_EQ(approved_list_path("/home/u/.dravik-qes/trusted-roots/"), fs::path("/home/u/.dravik-qes/trusted-roots.approved"));
}

TEST(ApprovedList, LineFormat) {
  struct Case {
    std::string name;
    std::string text;
    ApprovedList expected;
  };
  // A malformed line is dropped alone and the lines after it still count. Dropping the first digit
  // of kA leaves 63 and adding "0" makes 65, so the length must be exactly 64. An invalid byte in
  // a name becomes U+FFFD and the entry stays.
  const std::vector<Case> cases = {
      {"digest and name", kA + " root.crt\n", {{kA, "root.crt"}}},
      {"digest alone, no final newline", kA, {{kA, std::nullopt}}},
      {"upper case is stored lower", upper(kA) + " X.pem\n", {{kA, "X.pem"}}},
      {"63 digits", kA.substr(1) + " a.crt\n", {}},
      {"65 digits", kA + "0 a.crt\n", {}},
      {"tab instead of blank", kA + "\ta.crt\n", {}},
      {"not hexadecimal", "g" + kA.substr(1) + "\n", {}},
      {"same digest twice keeps the later name", kA + " first.crt\n" + upper(kA) + " second.crt\n" + kB + "\n",
       {{kA, "second.crt"}, {kB, std::nullopt}}},
      {"later line without a name drops the name", kA + " first.crt\n" + kA + "\n", {{kA, std::nullopt}}},
      {"CRLF, surrounding white space and inner blanks", "  " + kA + "   my root.crt  \r\n\r\n", {{kA, "my root.crt"}}},
      {"blank after the digest only", kA + "    \n", {{kA, std::nullopt}}},
      {"bad UTF-8 in the name", kA + " k\xff.crt\n", {{kA, "k\xEF\xBF\xBD.crt"}}},
      {"comment and garbage lines", "# approved roots\n\nhello world\n" + kB + " b.der\n", {{kB, "b.der"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_approved_list(c.text), c.expected) << c.name;
}

TEST(ApprovedList, ReadsTheFileBesideTheFolderWithinItsLimit) {
  ScratchHome home;
  const fs::path folder = home.path() / "trusted-roots";
  EXPECT_TRUE(read_approved_list(folder).empty()) << "missing list";

  const std::string line = kA + " a.crt\n";
  // The line is 64 + 7 = 71 bytes, so 65465 newlines fill the file to 65536; blank lines add no
  // entries.
  std::string text = line + std::string(65536 - line.size(), '\n');
  ASSERT_EQ(text.size(), 65536u);
  write_text(approved_list_path(folder), text);
  EXPECT_EQ(read_approved_list(folder), (ApprovedList{{kA, "a.crt"}}));

  // One more newline changes no entry, so only the size can empty the result: an oversized list is
  // refused whole, not cut at the limit.
  text.push_back('\n');
  write_text(approved_list_path(folder), text);
  EXPECT_TRUE(read_approved_list(folder).empty()) << "65537 bytes";

  // The file has to go first, since create_directory cannot replace it.
  fs::remove(approved_list_path(folder));
  fs::create_directory(approved_list_path(folder));
  EXPECT_TRUE(read_approved_list(folder).empty()) << "a folder in its place";
}

}  // namespace
