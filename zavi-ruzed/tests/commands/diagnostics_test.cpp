/*
 * Checks the log text built from an error reported by the frontend, and the command that opens the
 * log folder. The text tests fill in a report step by step and compare the whole string, covering
 * missing places, length limits and escaped newlines. The folder tests pass a fake opener, so no
 * file manager starts, and work inside a scratch home. They expect the folder to be created before
 * the opener is called, and each of the two steps to have its own failure text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/diagnostics.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez::commands;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// Only the message is set. Place and stack stay empty until a test fills them in.
ClientErrorReport report(std::string message) {
  ClientErrorReport r;
  r.message = std::move(message);
  return r;
}

TEST(FrontendErrorText, PlaceAndStack) {
  ClientErrorReport r = report("TypeError: x is undefined");
  r.url = "index.js";
  r.line = 12;
  r.col = 5;
  EXPECT_EQ(frontend_error_text(r), "[frontend] TypeError: x is undefined @ index.js:12:5");

  r.col.reset();
  EXPECT_EQ(frontend_error_text(r), "[frontend] TypeError: x is undefined @ index.js:12");

  r.line.reset();
  r.col = 7;  // a column without a line is dropped
  EXPECT_EQ(frontend_error_text(r), "[frontend] TypeError: x is undefined @ index.js");

  r.url.reset();
  // The column is still 7 here, so both numbers are present and both are left out.
  r.line = 3;  // without a url no numbers are written
  EXPECT_EQ(frontend_error_text(r), "[frontend] TypeError: x is undefined");

  r = report("m");
  r.url = "a.js";
  // Zero counts as a line number, not as a missing one.
  r.line = 0;
  EXPECT_EQ(frontend_error_text(r), "[frontend] m @ a.js:0");
}

TEST(FrontendErrorText, EscapesAndCuts) {
  // The message limit is 2000 characters: 2500 are cut and marked with dots, while exactly 2000 on
  // the next line stay whole.
  EXPECT_EQ(frontend_error_text(report(std::string(2500, 'a'))), "[frontend] " + std::string(2000, 'a') + "...");
  EXPECT_EQ(frontend_error_text(report(std::string(2000, 'a'))), "[frontend] " + std::string(2000, 'a'));
  EXPECT_EQ(frontend_error_text(report("a\nb")), "[frontend] a\\nb");

  ClientErrorReport r = report("m");
  r.url = std::string(600, 'u');
  r.line = 4;
  // The url has its own limit of 500, and the line number still follows the cut text.
  EXPECT_EQ(frontend_error_text(r), "[frontend] m @ " + std::string(500, 'u') + "...:4");

  r = report("m");
  // A stack of nothing but whitespace is treated as absent, so no stack heading is written.
  r.stack = "  \n\t \n";
  EXPECT_EQ(frontend_error_text(r), "[frontend] m");
  r.stack = "at f (index.js:1:2)";
  EXPECT_EQ(frontend_error_text(r), "[frontend] m\nstack:\n  at f (index.js:1:2)");
  r.stack = "at f\nat g";
  // A newline inside the stack is escaped like one in the message. The only real line breaks are
  // those of the layout.
  EXPECT_EQ(frontend_error_text(r), "[frontend] m\nstack:\n  at f\\nat g");
}

TEST(OpenLogDir, CreatesTheFolderAndHandsItToTheOpener) {
  ScratchHome home;
  std::vector<std::filesystem::path> opened;
  auto r = open_log_dir([&](const std::filesystem::path& p) -> std::expected<void, std::string> {
    opened.push_back(p);
    return {};
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, home.log_dir().string());
  EXPECT_TRUE(std::filesystem::is_directory(home.log_dir()));
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{home.log_dir()});
}

TEST(OpenLogDir, FailureTexts) {
  ScratchHome home;
  auto failing = [](const std::filesystem::path&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("xdg-open: No such file or directory"));
  };
  EXPECT_EQ(open_log_dir(failing).error(), "Günlük klasörü açılamadı: xdg-open: No such file or directory");

  // Puts a plain file where the folder should be, which makes creating the folder fail.
  std::filesystem::remove_all(home.log_dir());
  write_text(home.log_dir(), "not a folder");
  bool called = false;
  auto r = open_log_dir([&](const std::filesystem::path&) -> std::expected<void, std::string> {
    called = true;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Günlük klasörü oluşturulamadı: ")) << r.error();
  // The system's reason varies, so the test only asks that some text follows the prefix.
  EXPECT_GT(r.error().size(), std::string("Günlük klasörü oluşturulamadı: ").size());
  EXPECT_FALSE(called);
}

}  // namespace
