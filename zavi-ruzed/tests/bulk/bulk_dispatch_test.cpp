// The bulk commands of this set through the dispatcher: the main window only, and bulk_pin_status without a
// certificate answering at once without starting the token worker.
#include <gtest/gtest.h>

#include "bulk/list_session.h"
#include "bulk/reveal.h"
#include "commands/bulk.h"
#include "commands/bulk_sign.h"
#include "sign/failure_texts.h"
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

// A refusal before the run leaves the run flag false (or, when another run holds it, untouched), and a
// cancel pressed before the call is cleared as soon as the call owns the flag.
TEST(BulkDispatch, SignRefusalsLeaveTheRunFlagAsTheyFoundIt) {
  namespace cmd = dravik_zozo_derez::commands;
  dravik_zozo_derez::testsupport::ScratchHome home;
  dravik_test::ShellRig rig;
  auto running = std::make_shared<cmd::BulkRunning>();
  auto cancel = std::make_shared<cmd::BulkCancel>();
  auto reveal = std::make_shared<dravik_zozo_derez::bulk::RevealTargets>();
  rig.state.manage("BulkCancel", cancel);
  rig.state.manage("BulkRunning", running);
  rig.state.manage("RevealTargets", reveal);
  rig.state.manage("BulkListRegistry", std::make_shared<dravik_zozo_derez::bulk::BulkListRegistry>());
  const std::string args =
      R"({"channel":"__CHANNEL__:3","args":{"list_id":"","file_paths":["/yok.pdf"],"template_id":"t",)"
      R"("role_name":"r","cert_thumbprint":"x","pin":"1234"}})";

  ASSERT_TRUE(dravik_zozo_derez::bulk::register_reveal_target(*reveal, "/tmp", std::nullopt));
  cancel->flag->store(true);
  Value a = answer_of(rig, "main", "bulk_sign", args);
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], *dravik_zozo_derez::sign::login_required_message(false));
  EXPECT_FALSE(running->flag.load());
  EXPECT_FALSE(cancel->flag->load()) << "a cancel from before the call must not stop the new run";
  EXPECT_EQ(reveal->size(), 0u) << "tokens of an earlier run no longer work";

  running->flag.store(true);
  cancel->flag->store(true);
  a = answer_of(rig, "main", "bulk_sign", args);
  EXPECT_EQ(a["value"], std::string(cmd::kBulkRunningText));
  EXPECT_TRUE(running->flag.load()) << "the run in progress keeps its flag";
  EXPECT_TRUE(cancel->flag->load()) << "a refused second call does not touch the running run's cancel";

  running->flag.store(false);
  a = answer_of(rig, "main", "bulk_sign", R"({"channel":"__CHANNEL__:3","args":{"file_paths":[]}})");
  EXPECT_EQ(a["ok"], false);
  EXPECT_NE(a["value"].get<std::string>().find("template_id"), std::string::npos) << a["value"];
  EXPECT_FALSE(running->flag.load());
}

TEST(BulkDispatch, SignResultKeysInTheirOrder) {
  dravik_zozo_derez::commands::BulkSignResult r;
  r.ok = 2;
  r.failed = 1;
  r.aborted_code = "TSA_HATASI";
  r.error_dirs.push_back({"/a/hatali", std::nullopt});
  EXPECT_EQ(dravik_zozo_derez::commands::bulk_sign_result_json(r).dump(),
            R"({"ok":2,"failed":1,"skipped":0,"aborted_code":"TSA_HATASI","output_dir_token":null,)"
            R"("report_token":null,"error_dirs":[{"path":"/a/hatali","token":null}],"gate_warning":null})");
}

}  // namespace
