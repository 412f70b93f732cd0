// The bulk commands of this set through the dispatcher: the main window only, and bulk_pin_status without a
// certificate answering at once without starting the token worker.
#include <gtest/gtest.h>

#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "worker/token_worker.h"

namespace {

using Value = dravik_qes_core::json::Value;

Value answer_of(dravik_test::ShellRig& rig, const std::string& window, const std::string& cmd, const std::string& args) {
  auto id = rig.send(window, cmd, args);
  auto a = rig.host.wait_answer(id);
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

TEST(BulkDispatch, PinStatusWithoutACertificateIsOk) {
  dravik_zozo_derez::testsupport::ScratchHome home;
  dravik_test::ShellRig rig;
  rig.state.manage("TokenWorker", std::make_shared<dravik_qes_core::worker::TokenWorker>());
  for (const char* args : {"{}", R"({"certThumbprint":null})", R"({"certThumbprint":""})"}) {
    Value a = answer_of(rig, "main", "bulk_pin_status", args);
    EXPECT_EQ(a["ok"], true) << args;
    EXPECT_EQ(a["value"], "ok") << args;
  }
}

TEST(BulkDispatch, TheCommandsBelongToTheMainWindow) {
  dravik_zozo_derez::testsupport::ScratchHome home;
  dravik_test::ShellRig rig;
  const std::pair<const char*, const char*> calls[] = {
      {"bulk_pick_paths", R"({"directory":false})"},
      {"bulk_preview", R"({"path":"/x.pdf"})"},
      {"bulk_pin_status", "{}"},
      {"bulk_list_open", "{}"},
      {"bulk_list_reactivate", R"({"listId":"a","method":"m","code":"c"})"},
  };
  for (const auto& [cmd, args] : calls) {
    Value a = answer_of(rig, "system-check", cmd, args);
    EXPECT_EQ(a["ok"], false) << cmd;
    EXPECT_EQ(a["value"], std::string("Command ") + cmd + " not allowed by ACL") << cmd;
  }
  EXPECT_TRUE(rig.host.open_dialogs.empty());
}

}  // namespace
