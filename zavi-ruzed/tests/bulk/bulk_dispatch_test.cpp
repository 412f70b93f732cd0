// The bulk commands of this set through the dispatcher: the main window only, and bulk_pin_status without a
// certificate answering at once without starting the token worker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app_dirs/digest.h"
#include "child/child_program_locator.h"
#include "bulk/list_session.h"
#include "bulk/reveal.h"
#include "commands/bulk.h"
#include "commands/bulk_sign.h"
#include "json/write.h"
#include "kit/cert_factory.h"
#include "support/run_process.h"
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

// The PIN state through the dispatcher and the real token worker, on the fault module: no card in the
// reader reads as "ok" (nothing stands against the run), a locked card as its gate.
TEST(BulkDispatch, PinStatusOfNoCardAndOfALockedCard) {
  namespace fs = std::filesystem;
  if (std::getenv("DRAVIK_TEST_PRIVATE_OPT") == nullptr) GTEST_SKIP() << "needs the private /opt of the launcher";
  dravik_zozo_derez::testsupport::ScratchHome home;
  struct Cleanup {
    ~Cleanup() {
      ::unsetenv("FAULT_P11_CONFIG");
      std::error_code ec;
      fs::remove_all("/opt/dravik-fault-pin", ec);
    }
  } cleanup;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const auto cert = dravik_test::make_root("Kart Sertifikasi", now - 3600, now + 86400).der;
  const fs::path der = home.path() / "cert.der";
  dravik_zozo_derez::testsupport::write_text(der, std::string(cert.begin(), cert.end()));
  const std::string thumbprint = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(cert));
  struct Case {
    const char* name;
    std::string config;
    const char* gate;
  };
  const Case cases[] = {
      {"no card", "slot_list=ok\n", "ok"},
      {"a locked card", "slot 1 label=Kart serial=K1 flags=0x4040c\ncert 1 der=" + der.string() + " id=a1\nkey 1 id=a1\n",
       "locked_refuse"},
  };
  int copy = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path module = fs::path("/opt/dravik-fault-pin") / ("libfault-" + std::to_string(++copy) + ".so");
    fs::create_directories(module.parent_path());
    fs::copy_file(std::string(DRAVIK_BINARY_DIR) + "/test-modules/libdravik_fault_pkcs11.so", module,
                  fs::copy_options::overwrite_existing);
    const fs::path conf = home.path() / ("fault-" + std::to_string(copy) + ".conf");
    dravik_zozo_derez::testsupport::write_text(conf, c.config);
    ::setenv("FAULT_P11_CONFIG", conf.c_str(), 1);
    const std::string bytes = dravik_zozo_derez::testsupport::read_text(module);
    dravik_zozo_derez::testsupport::write_text(
        home.data_dir() / "config.json",
        "{\"pkcs11_module_path\":\"" + module.string() + "\",\"pkcs11_module_sha256\":\"" +
            dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) +
            "\"}\n");
    dravik_test::ShellRig rig;
    rig.state.manage("TokenWorker", std::make_shared<dravik_qes_core::worker::TokenWorker>(
                                        dravik_qes_core::worker::TokenWorkerConfig{
                                            [m = module.string()] {
                                              return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{m, std::nullopt}};
                                            },
                                            dravik_qes_core::child::fixed_program(
                                                dravik_zozo_derez::testsupport::desktop_binary()),
                                            dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) +
                                                                                  "/sealrunner/sealrunner")}));
    auto id = rig.send("main", "bulk_pin_status", Value{{"certThumbprint", thumbprint}}.dump());
    auto a = rig.host.wait_answer(id, std::chrono::minutes(2));
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["ok"], true) << a->dump();
    EXPECT_EQ((*a)["value"], c.gate) << a->dump();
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
  r.not_signed = 4;
  r.error_dirs.push_back({"/a/hatali", std::nullopt});
  EXPECT_EQ(dravik_zozo_derez::commands::bulk_sign_result_json(r).dump(),
            R"({"ok":2,"failed":1,"skipped":0,"aborted_code":"TSA_HATASI","output_dir_token":null,)"
            R"("report_token":null,"error_dirs":[{"path":"/a/hatali","token":null}],"gate_warning":null,"not_signed":4})");
}

// A folder name that is not UTF-8 is shown with U+FFFD: the answer of a run whose files were signed must
// still reach the page through the strict writer.
TEST(BulkDispatch, ErrorFolderNotUtf8StillGivesTheAnswer) {
  dravik_zozo_derez::commands::BulkSignResult r;
  r.ok = 1;
  r.failed = 1;
  r.error_dirs.push_back({std::string("/a/\xC7" "al\xFD\xFE" "ma/hatali"), std::string(32, 'a')});
  auto text = dravik_qes_core::json::dump_compact(dravik_zozo_derez::commands::bulk_sign_result_json(r));
  ASSERT_TRUE(text) << "the strict writer refused the answer";
  EXPECT_EQ(*text, R"({"ok":1,"failed":1,"skipped":0,"aborted_code":null,"output_dir_token":null,"report_token":null,)"
                   "\"error_dirs\":[{\"path\":\"/a/\xEF\xBF\xBD" "al\xEF\xBF\xBD\xEF\xBF\xBD" "ma/hatali\",\"token\":\"" +
                       std::string(32, 'a') + R"("}],"gate_warning":null,"not_signed":0})");
}

}  // namespace
