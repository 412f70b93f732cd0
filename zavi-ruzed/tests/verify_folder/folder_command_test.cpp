// The folder commands through the command road: the picker, the reply, the run remembered for the online
// re-run, and the texts of a closed, dropped or refused picker.
#include <gtest/gtest.h>

#include "commands/verify/folder_run.h"
#include "commands/verify/last_folder_run.h"
#include "commands/verify/verify_folder.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "verify_child/run_failure.h"
#include "verify_folder/folder_rig.h"

namespace {

namespace fs = std::filesystem;
namespace cv = dravik_zozo_derez::commands::verify;
namespace ts = dravik_zozo_derez::testsupport;
namespace v = dravik_qes_core::verify;
using Value = dravik_qes_core::json::Value;
using dravik_test::folder::answer_json;
using dravik_test::folder::FolderRig;

Value answer_of(dravik_test::ShellRig& rig, const std::string& cmd, const std::string& window = "main") {
  auto id = rig.send(window, cmd, "{}");
  auto a = rig.host.wait_answer(id, std::chrono::minutes(3));
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

// Runs first in its process: nothing was verified yet.
TEST(FolderCommands, OnlineReRunBeforeAnyFolderAnswersNull) {
  ts::ScratchHome home;
  dravik_test::ShellRig rig;
  const Value a = answer_of(rig, "verify_folder_online");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
}

TEST(FolderCommands, PickedFolderIsVerifiedRememberedAndReRun) {
  ts::ScratchHome home;
  FolderRig folder;
  dravik_test::ShellRig rig;
  const std::string good = "iyi belge";
  folder.answer(good, answer_json(v::VerdictTr::Gecerli, "imza gecerli", true));
  folder.put("b.pdf", good);
  folder.put("a.p7s", "crash");
  cv::set_folder_run_defaults(folder.options(2));

  // Another window is refused before any picker opens.
  Value a = answer_of(rig, "verify_folder", "ayarlar");
  EXPECT_EQ(a["ok"], false);
  EXPECT_TRUE(rig.host.open_dialogs.empty());

  rig.host.open_answer = std::vector<std::string>{folder.folder().string()};
  a = answer_of(rig, "verify_folder");
  ASSERT_EQ(a["ok"], true) << a.dump();
  ASSERT_EQ(rig.host.open_dialogs.size(), 1u);
  EXPECT_EQ(rig.host.open_dialogs[0].parent, "main");
  EXPECT_EQ(rig.host.open_dialogs[0].options.title, cv::kFolderPickTitle);
  EXPECT_TRUE(rig.host.open_dialogs[0].options.directory);
  EXPECT_FALSE(rig.host.open_dialogs[0].options.multiple);
  const Value& reply = a["value"];
  EXPECT_EQ(reply["dir_name"], "docs");
  ASSERT_EQ(reply["entries"].size(), 2u);
  EXPECT_EQ(reply["entries"][0]["file_name"], "a.p7s");
  EXPECT_EQ(reply["entries"][0]["verdict"], "DOGRULANAMADI");
  EXPECT_EQ(reply["entries"][0]["note"], std::string(dravik_zozo_derez::verify_child::kVerifyLimitsNote));
  EXPECT_EQ(reply["entries"][1]["file_name"], "b.pdf");
  EXPECT_EQ(reply["entries"][1]["verdict"], "GECERLI");
  EXPECT_EQ(reply["entries"][1]["signature_count"], 1);
  EXPECT_FALSE(reply["entries"][1].contains("fingerprint"));
  // No settings file: online checks are wanted and the notice is still to be shown.
  EXPECT_EQ(reply["online_pending"], true);
  EXPECT_EQ(reply["online_notice"], true);
  auto last = cv::last_folder_run();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->folder, folder.folder());
  ASSERT_EQ(last->rows.size(), 2u);
  EXPECT_EQ(last->rows[1].fingerprint.state, v::BulkFingerprint::State::File);

  // A closed picker answers null and leaves the remembered run alone; a dropped one answers its text.
  rig.host.open_answer = std::nullopt;
  a = answer_of(rig, "verify_folder");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  rig.host.open_drops = true;
  a = answer_of(rig, "verify_folder");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], std::string(cv::kFolderPickClosedText));
  rig.host.open_drops = false;
  // A folder that cannot be listed.
  rig.host.open_answer = std::vector<std::string>{(folder.folder() / "yok").string()};
  a = answer_of(rig, "verify_folder");
  EXPECT_EQ(a["value"], std::string(cv::kFolderUnreadableText));
  last = cv::last_folder_run();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->folder, folder.folder());

  // The online re-run (offline here: the notice was never answered) lists the remembered folder again; the
  // crashing file keeps no earlier row because its earlier row had no result either.
  folder.put("c.pdf", good);
  a = answer_of(rig, "verify_folder_online");
  ASSERT_EQ(a["ok"], true) << a.dump();
  ASSERT_EQ(a["value"]["entries"].size(), 3u);
  EXPECT_EQ(a["value"]["entries"][0]["verdict"], "DOGRULANAMADI");
  EXPECT_EQ(a["value"]["entries"][2]["file_name"], "c.pdf");
  EXPECT_EQ(a["value"]["entries"][2]["verdict"], "GECERLI");
  // The online run does not replace the remembered rows.
  EXPECT_EQ(cv::last_folder_run()->rows.size(), 2u);
}

}  // namespace
