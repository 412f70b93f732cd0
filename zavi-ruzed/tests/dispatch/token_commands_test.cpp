// The token and module setup commands through the guard and the dispatcher: window rules and answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "manual/pending_pick.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"

namespace {

using Value = dravik_qes_core::json::Value;

Value answer_of(dravik_test::ShellRig& rig, const std::string& window, const std::string& cmd,
                const std::string& args = "{}") {
  auto id = rig.send(window, cmd, args);
  auto a = rig.host.wait_answer(id);
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

TEST(TokenCommandsDispatch, ModuleSetupBelongsToTheSystemCheckWindow) {
  dravik_zozo_derez::testsupport::ScratchHome home;
  dravik_test::ShellRig rig;
  rig.state.manage("PendingManualPick", std::make_shared<dravik_sistem_kontrol::manual::PendingManualPick>());
  for (const char* cmd : {"set_manual_module_path", "pick_pkcs11_module"}) {
    Value a = answer_of(rig, "main", cmd);
    EXPECT_EQ(a["ok"], false) << cmd;
    // The window's permission list refuses it before the command guard.
    EXPECT_EQ(a["value"], std::string("Command ") + cmd + " not allowed by ACL") << cmd;
  }
  Value a = answer_of(rig, "system-check", "set_manual_module_path");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["value"].dump(),
            R"({"kind":"rejectedPath","message":"Önce \"Kart yazılımı dosyasını elle seç\" düğmesiyle bir dosya seçin."})");
  // The token commands belong to the main window.
  a = answer_of(rig, "system-check", "token_status");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "Command token_status not allowed by ACL");
}

TEST(TokenCommandsDispatch, WatchKeyWithoutTheServiceIsNoService) {
  dravik_zozo_derez::testsupport::ScratchHome home;
  // pcsclite reads the socket name once per process; nothing else here uses PC/SC.
  ::setenv("PCSCLITE_CSOCK_NAME", (home.path() / "no-daemon.comm").c_str(), 1);
  dravik_test::ShellRig rig;
  Value a = answer_of(rig, "main", "token_watch_key");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["value"].dump(), R"({"kind":"key","key":"no-service","any_card":false})");
}

}  // namespace
