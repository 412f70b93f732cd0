// The bulk commands of the window through the whole command road: window
// refusal, argument errors, the cancel flags and the list commands.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bulk/list_session.h"
#include "services/command_guard.h"
#include "bulk/reveal.h"
#include "commands/bulk.h"
#include "dispatch/args.h"
#include "kit/wait_until.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"

namespace {

using namespace dravik_zozo_derez;
using dravik_qes_core::json::Value;

Value answer_of(dravik_test::ShellRig& rig, const std::string& window, const std::string& cmd,
                const std::string& args = "{}") {
  auto id = rig.send(window, cmd, args);
  auto a = rig.host.wait_answer(id);
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

// Past the page's permission table, straight into the guard and the dispatcher.
Value guarded_answer(dravik_test::ShellRig& rig, const std::string& window, const std::string& cmd,
                     const std::string& args) {
  const std::uint64_t id = rig.next_id++;
  ipc::Call call{cmd, ipc::ArgsText(args), ipc::WebviewRef{window, window, &rig.host},
                 ipc::Responder(&rig.host, window, id, cmd)};
  command_guard(std::move(call), [&rig](ipc::Call c) { return rig.dispatcher->invoke_handler(std::move(c)); });
  auto a = rig.host.wait_answer(id);
  EXPECT_TRUE(a) << cmd;
  return a ? *a : Value();
}

struct BulkRig {
  BulkRig() {
    rig.state.manage("BulkCancel", cancel);
    rig.state.manage("BulkListRegistry", lists);
    rig.state.manage("RevealTargets", targets);
  }
  dravik_test::ShellRig rig;
  std::shared_ptr<commands::BulkCancel> cancel = std::make_shared<commands::BulkCancel>();
  std::shared_ptr<bulk::BulkListRegistry> lists = std::make_shared<bulk::BulkListRegistry>();
  std::shared_ptr<bulk::RevealTargets> targets = std::make_shared<bulk::RevealTargets>();
};

struct Call {
  const char* command;
  const char* args;
  Value main_answer;  // the answer's value from the main window
};

const Call kCalls[] = {
    {"bulk_scan_cancel", "{}", Value(nullptr)},
    {"bulk_cancel", "{}", Value(nullptr)},
    {"bulk_list_touch", R"({"listId":"x"})", Value(nullptr)},
    {"bulk_list_close", R"({"listId":"x"})", Value(nullptr)},
    {"bulk_reveal", R"({"token":"0123456789abcdef0123456789abcdef"})", Value("REVEAL_FAILED")},
};

TEST(BulkCommands, OtherWindowsAreRefusedAndNothingChanges) {
  BulkRig b;
  auto id = bulk::bulk_list_open_for(*b.lists, "a@x");
  ASSERT_TRUE(id && *id);
  const auto scan_flag = commands::scan_cancel_slot().begin_scan();
  for (const Call& c : kCalls) {
    std::string args = c.args;
    if (std::string(c.command).starts_with("bulk_list")) args = R"({"listId":")" + **id + R"("})";
    Value a = guarded_answer(b.rig, "system-check", c.command, args);
    EXPECT_EQ(a["ok"], false) << c.command;
    EXPECT_EQ(a["value"], "Bu işlem bu pencereden yapılamaz.") << c.command;
  }
  EXPECT_FALSE(b.cancel->flag->load());
  EXPECT_FALSE(scan_flag->load());
  ASSERT_TRUE(b.lists->snapshot().current);
  EXPECT_EQ(b.lists->snapshot().current->id, **id);
}

TEST(BulkCommands, FromMainEachAnswersAndTwoCancelsEqualOne) {
  BulkRig b;
  for (const Call& c : kCalls) {
    Value a = answer_of(b.rig, "main", c.command, c.args);
    EXPECT_EQ(a["ok"], c.main_answer.is_null()) << c.command;
    EXPECT_EQ(a["value"], c.main_answer) << c.command;
  }
  EXPECT_TRUE(b.cancel->flag->load());

  const auto first = commands::scan_cancel_slot().begin_scan();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(answer_of(b.rig, "main", "bulk_scan_cancel")["value"].is_null());
    EXPECT_TRUE(answer_of(b.rig, "main", "bulk_cancel")["value"].is_null());
    EXPECT_TRUE(first->load());
    EXPECT_TRUE(b.cancel->flag->load());
  }
  // A new scan gets a fresh flag and is not stopped by the earlier cancel; a
  // run cancel never touches a scan flag.
  const auto second = commands::scan_cancel_slot().begin_scan();
  EXPECT_FALSE(second->load());
  EXPECT_TRUE(answer_of(b.rig, "main", "bulk_cancel")["value"].is_null());
  EXPECT_FALSE(second->load());
}

TEST(BulkCommands, ScanCancelBeforeAnyScanChangesNothing) {
  commands::ScanCancelSlot slot;
  commands::bulk_scan_cancel(slot);
  EXPECT_FALSE(slot.current());
  const auto flag = slot.begin_scan();
  EXPECT_FALSE(flag->load());  // the earlier cancel left nothing behind for the next scan
  commands::bulk_scan_cancel(slot);
  EXPECT_TRUE(flag->load());
}

TEST(BulkCommands, StartingAScanStopsTheScanStillRunning) {
  auto& slot = commands::scan_cancel_slot();
  const auto first = slot.begin_scan();
  const auto second = slot.begin_scan();
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  EXPECT_EQ(slot.current(), second);
}

TEST(BulkCommands, ListTouchAndCloseNeedATextListId) {
  BulkRig b;
  auto id = bulk::bulk_list_open_for(*b.lists, "a@x");
  ASSERT_TRUE(id && *id);
  const auto before = b.lists->snapshot().current->touched_at;
  for (const char* command : {"bulk_list_touch", "bulk_list_close"}) {
    Value a = answer_of(b.rig, "main", command, "{}");
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["value"], dispatch::invalid_args_text("listId", command, dispatch::missing_key_reason(command, "listId")));
    a = answer_of(b.rig, "main", command, R"({"listId":7})");
    EXPECT_EQ(a["ok"], false);
    ASSERT_TRUE(a["value"].is_string());
    EXPECT_TRUE(a["value"].get<std::string>().starts_with("invalid args `listId` for command `" + std::string(command) + "`"))
        << a["value"];
  }
  ASSERT_TRUE(b.lists->snapshot().current);
  EXPECT_EQ(b.lists->snapshot().current->touched_at, before);
  // With the right id the close removes the list and still answers null.
  EXPECT_TRUE(answer_of(b.rig, "main", "bulk_list_close", R"({"listId":")" + **id + R"("})")["value"].is_null());
  EXPECT_FALSE(b.lists->snapshot().current);
}

TEST(BulkCommands, MissingStateIsAnArgumentError) {
  dravik_test::ShellRig rig;  // nothing of the bulk state registered
  Value a = answer_of(rig, "main", "bulk_cancel");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], dispatch::invalid_args_text("cancel", "bulk_cancel", "state not registered"));
  a = answer_of(rig, "main", "bulk_reveal", R"({"token":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(a["value"], dispatch::invalid_args_text("targets", "bulk_reveal", "state not registered"));
}

// A desktop whose file manager takes its time: the shell holds each call until the test lets it go and notes
// the thread it was called on. Called on the thread that sends the calls (the window's event loop), it does
// not hold, since the window would then wait for ever; it fails instead, and the test says why.
struct HeldShell final : bulk::RevealShell {
  bool show_item(const std::string&) override { return hold(); }
  bool open_default(const std::string&) override { return hold(); }
  bool hold() {
    std::unique_lock lock(m);
    called_on = std::this_thread::get_id();
    ++calls;
    cv.notify_all();
    if (called_on == window) return false;
    cv.wait(lock, [&] { return released; });
    return true;
  }
  void release() {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int calls = 0;
  std::thread::id called_on;
  std::thread::id window = std::this_thread::get_id();
};

TEST(BulkCommands, ARevealThatWaitsForTheDesktopLeavesTheWindowAnswering) {
  testsupport::ScratchHome home;
  BulkRig b;
  auto shell = std::make_shared<HeldShell>();
  b.rig.state.manage("RevealShell", std::static_pointer_cast<bulk::RevealShell>(shell));
  const std::filesystem::path folder = home.path() / "imzalı";
  std::filesystem::create_directories(folder);
  auto token = bulk::register_reveal_target(*b.targets, folder.string(), std::nullopt);
  ASSERT_TRUE(token);
  const std::uint64_t id = b.rig.send("main", "bulk_reveal", Value{{"token", *token}}.dump());
  ASSERT_TRUE(dravik_test::wait_until([&] {
    std::lock_guard lock(shell->m);
    return shell->calls > 0;
  }));
  {
    std::lock_guard lock(shell->m);
    EXPECT_NE(shell->called_on, shell->window) << "the reveal ran on the window's thread";
  }
  // While the desktop has not answered, the reveal is unanswered and other calls are answered.
  EXPECT_FALSE(b.rig.host.wait_answer(id, std::chrono::milliseconds(0)));
  Value version = answer_of(b.rig, "main", "app_version");
  EXPECT_EQ(version["ok"], true) << version.dump();
  shell->release();
  auto a = b.rig.host.wait_answer(id, dravik_test::kLongWait);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["ok"], true) << a->dump();
  EXPECT_TRUE((*a)["value"].is_null()) << a->dump();
  std::lock_guard lock(shell->m);
  EXPECT_EQ(shell->calls, 1) << "the file manager showed it: no opener is started";
}

}  // namespace
