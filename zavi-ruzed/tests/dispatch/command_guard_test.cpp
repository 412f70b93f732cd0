// The window rules over the whole command set: every command from every kind of
// window, through the guard alone and through the full road with the permission table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "app/permissions.h"
#include "ipc/bridge.h"
#include "services/command_guard.h"
#include "services/command_table.h"
#include "support/fake_host.h"
#include "support/shell_rig.h"

using namespace dravik_zozo_derez;
using dravik_qes_core::json::Value;
using dravik_test::FakeHost;

namespace {

// Compared as a whole with the guard's refusals, with the error from require_window and with the
// bridge's answers, so a change to the wording must be made here too.
const std::string kWrongWindow = "Bu işlem bu pencereden yapılamaz.";
// The last two labels have no bit in the window mask. They stand for a real window without
// commands and for a label nobody knows, and both must be refused everywhere.
const char* kLabels[] = {"main", "system-check", "splash", "intruder"};

// Derives the expected verdict from the mask in the command table alone, without asking the guard
// or the permission table, so both can be measured against it. A command with both bits, such as
// create_support_bundle, is expected to pass from main and from system-check.
bool expected_allowed(const CommandSpec& c, const std::string& label) {
  if (label == "main") return (c.windows & kMain) != 0;
  if (label == "system-check") return (c.windows & kSystemCheck) != 0;
  return false;
}

// An allowed call shows dispatched set and no answer; a refused one shows the reverse. In both
// cases handled is true, because a refusal also counts as dealing with the call.
struct GuardResult {
  bool dispatched = false;
  bool handled = false;
  std::optional<Value> answer;
};

GuardResult run_guard(FakeHost& host, const std::string& command, const std::string& window,
                      const std::string& webview, const std::string& args) {
  host.clear();
  GuardResult r;
  ipc::Call call{command, ipc::ArgsText(args), ipc::WebviewRef{window, webview, &host},
                 ipc::Responder(&host, webview, 7, command)};
  r.handled = command_guard(std::move(call), [&](ipc::Call c) {
    r.dispatched = true;
    c.responder.abandon();
    return true;
  });
  auto msgs = host.messages(webview, "response");
  if (!msgs.empty()) r.answer = msgs.front();
  return r;
}

}  // namespace

// Strictly rising names prove two things at once: the table is sorted and holds no duplicate.
// Comparing addresses shows that find_command returns the table's own entry and not some copy.
// Adding or removing a command means adjusting the counts here and in the guard test below.
TEST(CommandTable, HoldsTheWholeSetInByteOrder) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 112u);
  std::size_t main = 0, sc = 0, both = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    EXPECT_EQ(find_command(table[i].name), &table[i]);
    main += (table[i].windows & kMain) ? 1 : 0;
    sc += (table[i].windows & kSystemCheck) ? 1 : 0;
    both += (table[i].windows == (kMain | kSystemCheck)) ? 1 : 0;
    EXPECT_NE(table[i].windows, 0) << table[i].name;
  }
  // The counts fit together: 102 for main plus 11 for system-check, minus the 1 counted twice,
  // gives the 112 entries of the table.
  EXPECT_EQ(main, 102u);
  EXPECT_EQ(sc, 11u);
  EXPECT_EQ(both, 1u);
  EXPECT_EQ(find_command("create_support_bundle")->windows, kMain | kSystemCheck);
}

// A wrong capital, a trailing blank, a bare prefix, an empty name and an overlong one all give a
// null pointer, so callers must test the result before reading from it.
TEST(CommandTable, LookupIsExact) {
  EXPECT_EQ(find_command("Sign_pdf"), nullptr);
  EXPECT_EQ(find_command("sign_pdf "), nullptr);
  EXPECT_EQ(find_command("sign_pd"), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
  EXPECT_EQ(find_command(std::string(40, 'a')), nullptr);
  ASSERT_NE(find_command("sign_pdf"), nullptr);
  EXPECT_EQ(find_command("sign_pdf")->run, Run::Async);
  EXPECT_EQ(find_command("app_ready")->run, Run::Sync);
}

// Runs 112 commands from 4 labels, 448 calls. The allowed ones are 102 + 11 = 113, because the
// shared command counts once for each of its windows; the other 335 must be refused.
TEST(CommandGuard, AllCommandsFromEveryWindow) {
  FakeHost host;
  int allowed = 0, refused = 0;
  for (const CommandSpec& c : command_table()) {
    for (const std::string label : kLabels) {
      // Malformed arguments: a refused call must not look at them.
      GuardResult r = run_guard(host, std::string(c.name), label, label, "{not json");
      EXPECT_TRUE(r.handled) << c.name << " from " << label;
      if (expected_allowed(c, label)) {
        ++allowed;
        EXPECT_TRUE(r.dispatched) << c.name << " from " << label;
        EXPECT_FALSE(r.answer) << c.name << " from " << label;
      } else {
        ++refused;
        EXPECT_FALSE(r.dispatched) << c.name << " from " << label;
        ASSERT_TRUE(r.answer) << c.name << " from " << label;
        EXPECT_EQ((*r.answer)["ok"], false);
        EXPECT_EQ((*r.answer)["value"], kWrongWindow) << c.name << " from " << label;
      }
    }
  }
  EXPECT_EQ(allowed, 113);
  EXPECT_EQ(refused, 112 * 4 - 113);
}

// The window is one the mask permits, so the differing web view label, such as "main-view" inside
// "main", is the sole ground for refusal.
TEST(CommandGuard, WebviewLabelMustEqualWindowLabel) {
  FakeHost host;
  for (const CommandSpec& c : command_table()) {
    const std::string window = (c.windows & kMain) ? "main" : "system-check";
    GuardResult r = run_guard(host, std::string(c.name), window, window + "-view", "{}");
    EXPECT_FALSE(r.dispatched) << c.name;
    ASSERT_TRUE(r.answer) << c.name;
    EXPECT_EQ((*r.answer)["value"], kWrongWindow);
  }
}

// An unknown name gets the same text as a known name from the wrong window, so a page cannot tell
// the two apart. system_check_run is such a known name: refused from main here, it passes from
// system-check below.
TEST(CommandGuard, NamesMustMatchExactly) {
  FakeHost host;
  for (const std::string name : {"App_ready", "app_ready ", " app_ready", "app-ready", "no_such_command",
                                 "system_check_run", "open_help_url"}) {
    GuardResult r = run_guard(host, name, "main", "main", "{}");
    EXPECT_FALSE(r.dispatched) << name;
    ASSERT_TRUE(r.answer) << name;
    EXPECT_EQ((*r.answer)["value"], kWrongWindow);
  }
  EXPECT_TRUE(run_guard(host, "system_check_run", "system-check", "system-check", "{}").dispatched);
  EXPECT_FALSE(run_guard(host, "system_check_quick", "system-check", "system-check", "{}").dispatched);
  EXPECT_TRUE(run_guard(host, "create_support_bundle", "main", "main", "{}").dispatched);
  EXPECT_TRUE(run_guard(host, "create_support_bundle", "system-check", "system-check", "{}").dispatched);
  EXPECT_FALSE(run_guard(host, "app_ready", "splash", "splash", "{}").dispatched);
}

TEST(CommandGuard, RequireWindowComparesBytes) {
  EXPECT_TRUE(require_window("main", "main"));
  EXPECT_EQ(require_window("Main", "main").error(), kWrongWindow);
  EXPECT_EQ(require_window("", "main").error(), kWrongWindow);
  EXPECT_EQ(require_window("main ", "main").error(), kWrongWindow);
  EXPECT_EQ(require_window("system-check", "main").error(), kWrongWindow);
}

// The permission table and the guard keep separate lists, and a command added to just one of them
// fails here. The third argument of acl_allows tells whether the page is the application's own; a
// foreign page gets no command, whatever its label.
TEST(Permissions, GrantsMatchTheGuardListsCommandByCommand) {
  for (const CommandSpec& c : command_table()) {
    for (const std::string label : kLabels) {
      EXPECT_EQ(app::acl_allows(c.name, label, true), expected_allowed(c, label)) << c.name << " " << label;
      EXPECT_FALSE(app::acl_allows(c.name, label, false)) << "foreign page: " << c.name;
    }
  }
  auto main_list = main_allow_list();
  auto granted = app::granted_commands("main");
  // With both ends given, std::equal also compares lengths, so a surplus grant at the end is
  // caught, as is a different order.
  EXPECT_TRUE(std::equal(main_list.begin(), main_list.end(), granted.begin(), granted.end()));
  auto sc_list = system_check_allow_list();
  auto sc_granted = app::granted_commands("system-check");
  EXPECT_TRUE(std::equal(sc_list.begin(), sc_list.end(), sc_granted.begin(), sc_granted.end()));
  // Pages may subscribe to events and nothing else of the shell's own operations.
  EXPECT_TRUE(app::acl_allows("plugin:event|listen", "system-check", true));
  EXPECT_TRUE(app::acl_allows("plugin:event|unlisten", "main", true));
  EXPECT_FALSE(app::acl_allows("plugin:event|emit", "system-check", true));
  EXPECT_FALSE(app::acl_allows("plugin:event|emit", "main", true));
  EXPECT_FALSE(app::acl_allows("plugin:webview|internal_toggle_devtools", "main", true));
  EXPECT_FALSE(app::acl_allows("plugin:path|resolve_directory", "main", true));
  EXPECT_FALSE(app::acl_allows("plugin:image|from_path", "main", true));
  // Even the event subscription is granted per window: system-check has it, splash does not.
  EXPECT_FALSE(app::acl_allows("plugin:event|listen", "splash", true));
}

// The full road: permission table first ("Command … not allowed by ACL"), then the guard. Some bodies run for
// real (the card-software probe may take its whole 10 s limit on a loaded machine), so the wait for an answer
// is only a guard against a call that never answers.
constexpr std::chrono::seconds kAnswerGuard{120};

TEST(CommandRoad, AllCommandsFromEveryWindowThroughTheBridge) {
  dravik_test::ShellRig rig;
  for (const CommandSpec& c : command_table()) {
    // Covered by the dispatcher tests; open_log_dir would start the desktop's file manager.
    if (c.name == "restart_app" || c.name == "exit_app" || c.name == "open_log_dir") continue;
    for (const std::string label : kLabels) {
      rig.host.clear();
      // Permitted calls go on to their real bodies with empty arguments. Any answer will do, even
      // one about a missing key, as long as it is neither of the two refusal texts.
      auto id = rig.send(label, std::string(c.name), "{}");
      auto answer = rig.host.wait_answer(id, kAnswerGuard);
      ASSERT_TRUE(answer) << c.name << " from " << label;
      const Value& value = (*answer)["value"];
      const std::string acl = ipc::acl_refusal_text(c.name);
      if (expected_allowed(c, label)) {
        EXPECT_NE(value, acl) << c.name << " from " << label;
        EXPECT_NE(value, kWrongWindow) << c.name << " from " << label;
      } else {
        EXPECT_EQ((*answer)["ok"], false);
        EXPECT_EQ(value, acl) << c.name << " from " << label;
      }
    }
    // A web view whose label differs from its window's passes the table but not the guard.
    const std::string window = (c.windows & kMain) ? "main" : "system-check";
    rig.host.clear();
    auto id = rig.send(window, std::string(c.name), "{}", window + "-inner");
    auto answer = rig.host.wait_answer(id, kAnswerGuard);
    ASSERT_TRUE(answer) << c.name;
    // The text tells which layer refused: the guard's wording, and not the table's, shows that the
    // call got past the table.
    EXPECT_EQ((*answer)["value"], kWrongWindow) << c.name;
  }
}

// The two refusals differ: a foreign page is answered with the table's text, while a call with a
// wrong key gets silence.
TEST(CommandRoad, ForeignPagesAndWrongKeysGetNothing) {
  dravik_test::ShellRig rig;
  auto id = rig.send("main", "app_version", "{}", "", /*own_origin=*/false);
  auto answer = rig.host.wait_answer(id);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["value"], "Command app_version not allowed by ACL");

  // The first call left its answer on the host; without clearing it the check for no deliveries at
  // all would fail.
  rig.host.clear();
  id = rig.send("main", "app_version", "{}", "", true, "another-key-000000000");
  EXPECT_FALSE(rig.host.wait_answer(id, std::chrono::milliseconds(200)));
  EXPECT_TRUE(rig.host.deliveries().empty());
}
