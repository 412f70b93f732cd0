// Ending the program from every way out while a bulk run may work: the run stops first and the event loop ends
// only once the run has given its flag back (after its report); the close button asks the page when it listens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/bulk.h"
#include "dispatch/quit_request.h"
#include "support/shell_rig.h"

namespace {

namespace cmd = dravik_zozo_derez::commands;
namespace app = dravik_zozo_derez::app;
using Requests = std::vector<std::string>;

struct BulkState {
  std::shared_ptr<cmd::BulkRunning> running = std::make_shared<cmd::BulkRunning>();
  std::shared_ptr<cmd::BulkCancel> cancel = std::make_shared<cmd::BulkCancel>();
  explicit BulkState(dravik_test::ShellRig& rig) {
    rig.state.manage("BulkRunning", running);
    rig.state.manage("BulkCancel", cancel);
  }
};

void listen_to_close(dravik_test::ShellRig& rig) {
  auto id = rig.send("main", "plugin:event|listen", R"({"event":"main-close-requested","handler":4})");
  ASSERT_TRUE(rig.host.wait_answer(id));
}

// Each way out, with and without the page listening to the close button.
enum class Way { ExitCommand, CloseButton };

void go_out(dravik_test::ShellRig& rig, Way way) {
  if (way == Way::ExitCommand) {
    auto id = rig.send("main", "exit_app");
    auto a = rig.host.wait_answer(id);
    ASSERT_TRUE(a);
    EXPECT_TRUE((*a)["value"].is_null());
  } else {
    EXPECT_TRUE(app::close_requested(*rig.app, "main")) << "the main window stays until the program ends";
  }
}

TEST(QuitRequest, AWorkingBulkRunIsStoppedAndTheEndWaitsForItsFlag) {
  for (Way way : {Way::ExitCommand, Way::CloseButton}) {
    SCOPED_TRACE(way == Way::ExitCommand ? "exit_app" : "close button");
    dravik_test::ShellRig rig;
    BulkState bulk(rig);
    ASSERT_TRUE(bulk.running->begin());
    go_out(rig, way);
    EXPECT_EQ(rig.host.requests(), Requests{}) << "the loop ended under a run that still writes its files";
    EXPECT_TRUE(bulk.cancel->flag->load()) << "the run is stopped as Durdur stops it";
    EXPECT_FALSE(bulk.running->begin()) << "a new run started while the program ends";
    // The run writes its report, then gives the flag back: only now does the program end.
    bulk.running->end();
    EXPECT_EQ(rig.host.requests(), Requests{"exit 0"});
  }
}

TEST(QuitRequest, WithoutARunTheProgramEndsAtOnce) {
  for (Way way : {Way::ExitCommand, Way::CloseButton}) {
    dravik_test::ShellRig rig;
    BulkState bulk(rig);
    go_out(rig, way);
    EXPECT_EQ(rig.host.requests(), Requests{"exit 0"});
    EXPECT_FALSE(bulk.cancel->flag->load());
    EXPECT_FALSE(bulk.running->begin()) << "no run starts once the program ends";
  }
}

TEST(QuitRequest, TheCloseButtonAsksAListeningMainPageFirst) {
  dravik_test::ShellRig rig;
  BulkState bulk(rig);
  ASSERT_TRUE(bulk.running->begin());
  listen_to_close(rig);
  EXPECT_TRUE(app::close_requested(*rig.app, "main"));
  const auto events = rig.host.messages("main", "event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], std::string(app::kMainCloseRequestedEvent)) << events[0].dump();
  // Nothing is decided before the page answers: the run goes on and the program stays.
  EXPECT_FALSE(bulk.cancel->flag->load());
  EXPECT_EQ(rig.host.requests(), Requests{});
  bulk.running->end();
  EXPECT_EQ(rig.host.requests(), Requests{});
  // Other windows close as they always did.
  EXPECT_FALSE(app::close_requested(*rig.app, "system-check"));
}

// A run that took its flag just before the end began clears the stop flag of an earlier run after that: the end
// that came between must still stop it.
TEST(QuitRequest, TheEndReachesARunThatTookItsFlagJustBefore) {
  cmd::BulkRunning running;
  cmd::BulkCancel cancel;
  ASSERT_TRUE(running.begin());
  bool ended = false;
  EXPECT_TRUE(running.close_then([&] { ended = true; }));
  cmd::bulk_cancel(cancel);
  // What bulk_sign does right after taking the flag.
  cancel.flag->store(false);
  if (running.closing()) cancel.flag->store(true);
  EXPECT_TRUE(cancel.flag->load());
  EXPECT_FALSE(ended);
  running.end();
  EXPECT_TRUE(ended);
}

}  // namespace
