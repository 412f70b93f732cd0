// Reveal targets: registration limits, the item checks of bulk_reveal on real
// files (with a recording shell), the error_dirs writer and path equality.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bulk/reveal.h"
#include "bulk/run_helpers.h"

namespace {

using namespace dravik_zozo_derez::bulk;
namespace fs = std::filesystem;

// Records what bulk_reveal asks for and answers with the two flags, so a test can play a desktop
// where showing, opening or both fail. The call text is the verb, a space and the path as it was
// passed.
struct RecordingShell final : RevealShell {
  bool show_item(const std::string& folder) override {
    calls.push_back("show " + folder);
    return show_ok;
  }
  bool open_default(const std::string& path) override {
    calls.push_back("open " + path);
    return open_ok;
  }
  bool show_ok = true;
  bool open_ok = true;
  std::vector<std::string> calls;
};

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dravik-reveal-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it gets the string's writable buffer.
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

void write_file(const fs::path& p) { std::ofstream(p) << "dosya\tdurum\n"; }

TEST(RevealTargets, TokensAreVersionFourAndTheTableHoldsAtMost256) {
  RevealTargets targets;
  // 12 + 1 + 3 + 1 + 15 makes 32 lower-case hex digits: a version 4 UUID without hyphens, with the
  // version digit 4 at place 13 and the variant digit 8, 9, a or b at place 17.
  const std::regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::vector<std::string> tokens;
  for (int i = 0; i < 256; ++i) {
    auto t = register_reveal_target(targets, "/tmp/x" + std::to_string(i), std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_TRUE(std::regex_match(*t, form)) << *t;
    tokens.push_back(*t);
  }
  // The table is full at 256 entries: the next registration gets no token and pushes out none of
  // the older ones. clear() below makes room again.
  EXPECT_FALSE(register_reveal_target(targets, "/tmp/257", std::nullopt));
  EXPECT_EQ(targets.size(), 256u);
  // Earlier tokens still resolve, and the same path registered twice got two tokens.
  EXPECT_EQ(targets.find(tokens.front())->path, "/tmp/x0");
  EXPECT_EQ(targets.find(tokens.back())->path, "/tmp/x255");
  targets.clear();
  EXPECT_EQ(targets.size(), 0u);
  auto a = register_reveal_target(targets, "/same", std::nullopt);
  auto b = register_reveal_target(targets, "/same", std::nullopt);
  ASSERT_TRUE(a && b);
  // Paths are not merged, so a token stands for one registration and not for one path.
  EXPECT_NE(*a, *b);
}

// The output folder of a run (where the report's save dialog opens) is forgotten with the tokens when the next
// run starts, so a run that signs nothing does not offer the folder of the one before it.
TEST(RevealTargets, TheOutputFolderLastsUntilTheNextRun) {
  RevealTargets targets;
  EXPECT_EQ(targets.output_folder(), "");
  // Set on its own, apart from registration, yet the single clear() below drops both.
  targets.set_output_folder("/home/ali/Belgeler/imzali");
  ASSERT_TRUE(register_reveal_target(targets, "/home/ali/Belgeler/imzali", std::nullopt));
  EXPECT_EQ(targets.output_folder(), "/home/ali/Belgeler/imzali");
  targets.clear();
  EXPECT_EQ(targets.output_folder(), "");
}

TEST(BulkReveal, RefusesEveryItemThatIsNoLongerWhatWasRegistered) {
  TempDir tmp;
  const fs::path out = tmp.path / "imzali";
  const fs::path reports = tmp.path / "raporlar";
  fs::create_directories(out);
  fs::create_directories(reports);
  fs::create_directories(tmp.path / "elsewhere");
  write_file(reports / "REPORT.CSV");
  write_file(reports / "r.csv.txt");
  write_file(reports / "rapor");
  write_file(tmp.path / "elsewhere" / "r.csv");
  fs::create_directories(tmp.path / "real");
  // Linked to a real directory, so a check that follows links would wrongly accept it. link.csv
  // does the same for a file.
  fs::create_symlink(tmp.path / "real", tmp.path / "link-dir");
  write_file(tmp.path / "target.csv");
  fs::create_symlink(tmp.path / "target.csv", reports / "link.csv");
  fs::create_directories(reports / "dir.csv");
  // Opening a FIFO for reading waits for a writer, so a check that opened the item instead of
  // asking for its type would hang here.
  ASSERT_EQ(::mkfifo((reports / "fifo.csv").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string path;
    // Empty for a folder entry; for a report it is the folder the file must lie in. The same
    // REPORT.CSV is opened with a parent and refused without one.
    std::optional<std::string> parent;
    const char* expected_call;  // none: refused with no shell call
  };
  const std::string r = reports.string();
  const Case cases[] = {
      {"folder", out.string(), std::nullopt, "show"},
      {"upper-case CSV in its folder", (reports / "REPORT.CSV").string(), r, "open"},
      {"CSV with a doubled separator in the folder", r + "//REPORT.CSV", r + "/", "open"},
      {"folder swapped for a symbolic link", (tmp.path / "link-dir").string(), std::nullopt, nullptr},
      {"missing folder", (tmp.path / "gone").string(), std::nullopt, nullptr},
      {"folder entry naming a file", (reports / "REPORT.CSV").string(), std::nullopt, nullptr},
      {"CSV swapped for a folder", (reports / "dir.csv").string(), r, nullptr},
      {"CSV swapped for a FIFO", (reports / "fifo.csv").string(), r, nullptr},
      {"CSV swapped for a symbolic link", (reports / "link.csv").string(), r, nullptr},
      {"r.csv.txt", (reports / "r.csv.txt").string(), r, nullptr},
      {"no extension", (reports / "rapor").string(), r, nullptr},
      {"CSV outside its folder", (tmp.path / "elsewhere" / "r.csv").string(), r, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table and shell for each case, so the call counts below belong to this case alone.
    RevealTargets targets;
    RecordingShell shell;
    auto token = register_reveal_target(targets, c.path, c.parent);
    // Registration takes paths that are missing or of the wrong kind as well; the checks happen at
    // reveal time, since the item can change in between.
    ASSERT_TRUE(token);
    auto result = bulk_reveal(targets, *token, shell);
    if (!c.expected_call) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "REVEAL_FAILED");
      // Refused before the shell is reached, so the error does not come from a failed opener.
      EXPECT_TRUE(shell.calls.empty());
      continue;
    }
    EXPECT_TRUE(result);
    ASSERT_EQ(shell.calls.size(), 1u);
    // The path reaches the shell as it was registered: the doubled separator is accepted by the
    // comparison with the parent and is not tidied away.
    EXPECT_EQ(shell.calls[0], std::string(c.expected_call) + " " + c.path);
    // A token does not wear out.
    EXPECT_TRUE(bulk_reveal(targets, *token, shell));
  }
}

TEST(BulkReveal, MalformedAndUnknownTokensAreRefusedWithoutAShellCall) {
  TempDir tmp;
  RevealTargets targets;
  RecordingShell shell;
  auto token = register_reveal_target(targets, tmp.path.string(), std::nullopt);
  ASSERT_TRUE(token);
  std::string upper = *token;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper, *token);  // a digit-only token would not show the point
  // Hyphens after 8, 12, 16 and 20 digits give the usual 8-4-4-4-12 form of the same UUID, which
  // is not accepted as a spelling of the token.
  std::string hyphenated = token->substr(0, 8) + "-" + token->substr(8, 4) + "-" + token->substr(12, 4) + "-" +
                           token->substr(16, 4) + "-" + token->substr(20);
  // In order: capitals, 31 characters, 33 characters, hyphens, nothing, and 32 hex digits that
  // this table never handed out.
  const std::string refused[] = {upper, token->substr(0, 31), *token + "0", hyphenated, "",
                                 "0123456789abcdef0123456789abcdef"};
  for (const std::string& t : refused) {
    auto r = bulk_reveal(targets, t, shell);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error(), "REVEAL_FAILED");
  }
  EXPECT_TRUE(shell.calls.empty());
  // The true token still works after the refusals, so they left the table unchanged.
  EXPECT_TRUE(bulk_reveal(targets, *token, shell));
}

TEST(BulkReveal, FolderFallsBackToTheDefaultHandlerAndFailsOnlyWhenBothFail) {
  TempDir tmp;
  RevealTargets targets;
  auto token = register_reveal_target(targets, tmp.path.string(), std::nullopt);
  ASSERT_TRUE(token);
  RecordingShell shell;
  // Showing fails but opening works, which counts as success; the call list proves that showing
  // was tried first.
  shell.show_ok = false;
  EXPECT_TRUE(bulk_reveal(targets, *token, shell));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show " + tmp.path.string(), "open " + tmp.path.string()}));
  // Now both ways fail, so the result is an error and the out parameter is filled.
  shell.open_ok = false;
  std::string unopened;
  auto r = bulk_reveal(targets, *token, shell, &unopened);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "REVEAL_FAILED");
  // The folder is there, nothing opens it: the caller learns where it is.
  EXPECT_EQ(unopened, tmp.path.string());
}

// Only an item that passed its checks is named back: a refused one never hands a path to the page.
TEST(BulkReveal, OnlyAnItemTheDesktopCouldNotOpenIsNamedBack) {
  TempDir tmp;
  const fs::path reports = tmp.path / "reports";
  fs::create_directories(reports);
  std::ofstream(reports / "rapor.csv") << "x";
  RevealTargets targets;
  RecordingShell shell;
  shell.show_ok = false;
  shell.open_ok = false;
  auto report = register_reveal_target(targets, (reports / "rapor.csv").string(), reports.string());
  auto missing = register_reveal_target(targets, (tmp.path / "yok").string(), std::nullopt);
  ASSERT_TRUE(report && missing);
  std::string unopened;
  // The missing folder goes first, while unopened is still empty; after the report's turn a
  // leftover path would hide the difference. Both reveals return an error, and the out parameter
  // alone tells them apart.
  ASSERT_FALSE(bulk_reveal(targets, *missing, shell, &unopened));
  EXPECT_EQ(unopened, "");
  ASSERT_FALSE(bulk_reveal(targets, *report, shell, &unopened));
  EXPECT_EQ(unopened, (reports / "rapor.csv").string());
}

TEST(SerializeErrorDirs, BytesOrderNullTokensAndReplacementCharacter) {
  // An object already begun: the writer appends its member to it and leaves the closing brace to
  // the caller.
  std::string out = "{\"ok\":1";
  // The false at the end says the object has a member already, so a comma comes first. Each of the
  // bytes FF and FE, which UTF-8 never contains, turns into its own U+FFFD, and a folder without a
  // token gets null rather than being left out.
  serialize_error_dirs(out, {{"/a/\"b\"", "0123456789abcdef0123456789abcdef"}, {std::string("/x/\xff\xfe"), std::nullopt}},
                       false);
  EXPECT_EQ(out, "{\"ok\":1,\"error_dirs\":[{\"path\":\"/a/\\\"b\\\"\",\"token\":\"0123456789abcdef0123456789abcdef\"},"
                 "{\"path\":\"/x/\xEF\xBF\xBD\xEF\xBF\xBD\",\"token\":null}]");
  std::string empty = "{";
  // With true the member is the first, so no comma is written; an empty list still gives an empty
  // array.
  serialize_error_dirs(empty, {}, true);
  EXPECT_EQ(empty, "{\"error_dirs\":[]");
}

TEST(SamePath, ComponentsCompareByteForByte) {
  struct Case {
    std::optional<std::string_view> a;
    std::string_view b;
    bool equal;
  };
  // Doubled and trailing separators and a "." inside the path do not count. ".." is compared as a
  // plain component, so /x/../y is not /y, and a leading "./" is kept too. Case matters, a
  // backslash is an ordinary character, and a relative path never equals an absolute one. A
  // missing path on the left equals nothing.
  const Case cases[] = {
      {std::nullopt, "/x", false},
      {"/x/y/", "/x/y", true},
      {"/x//y", "/x/y", true},
      {"/x/./y", "/x/y", true},
      {"/x/../y", "/y", false},
      {"/x/..", "/x/..", true},
      {"x/y", "/x/y", false},
      {"./x", "x", false},
      {"/X/y", "/x/y", false},
      {"/x\\y", "/x/y", false},
      {"/x\\y", "/x\\y", true},
      {"/", "//", true},
      {"", "", true},
      {"/x/y", "/x/y/z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.equal) << (c.a ? *c.a : "<none>") << " | " << c.b;
  }
}

}  // namespace
