/*
 * Answers small program-level commands straight from the app's host, state and context, without
 * awaiting anything. Handlers that only trigger an action answer with null. Objects from the app
 * state may be absent, and the handlers that use them then do nothing or give an empty list.
 * Registration is synchronous, in contrast to the account commands.
 */
#include "dispatch/app_commands.h"

#include "commands/startup_files.h"
#include "audit/recent_activity.h"
#include "dispatch/quit_request.h"
#include "services/app_ready.h"
#include "services/command_guard.h"

namespace dravik_zozo_derez::dispatch {
namespace {

Answer exit_app(Invocation& inv) {
  app::quit_after_bulk_run(inv.app);
  return Value(nullptr);
}

Answer restart_app(Invocation& inv) {
  inv.answer = false;  // the process ends before an answer could arrive
  inv.app.host.request_restart();
  return Value(nullptr);
}

// Without the flag object the window is not shown from here, yet the command still succeeds with
// null.
Answer app_ready(Invocation& inv) {
  auto flag = inv.app.state.get<app::AppReadyFlag>();
  if (flag) app::mark_ready_and_show(*flag, inv.app.host);
  return Value(nullptr);
}

// The files of the command line, once; a core without them (the test bridge by default) has none.
Answer startup_files(Invocation& inv) {
  auto files = inv.app.state.get<commands::StartupFiles>();
  if (!files) return Value::array();
  return files->take();
}

Answer app_version(Invocation& inv) { return Value(std::string(inv.app.context.version)); }

Answer profile_recent_activity(Invocation& inv) {
  std::optional<std::uint32_t> limit;
  // A negative or absent limit leaves the optional empty and so takes the default. A given 0 is
  // not absent and stays 0; 50 stays 50 and 250 becomes 100.
  if (auto l = inv.args.unsigned_integer("limit")) limit = static_cast<std::uint32_t>(*l);
  // Absent: 20; larger than 100: 100.
  std::uint32_t effective = limit ? std::min<std::uint32_t>(*limit, 100) : 20;
  Value list = Value::array();
  for (const auto& item : dravik_qes_core::audit::profile_recent_activity(effective)) {
    list.push_back(dravik_qes_core::audit::recent_activity_item_json(item));
  }
  return list;
}

}  // namespace

void register_app_commands(Dispatcher& d) {
  d.register_sync("exit_app", exit_app);
  d.register_sync("restart_app", restart_app);
  d.register_sync("app_ready", app_ready);
  // Shares its handler with app_ready, so both names mark the program ready and show it in the
  // same way.
  d.register_sync("force_show", app_ready);
  d.register_sync("app_version", app_version);
  d.register_sync("startup_files", startup_files);
  d.register_sync("profile_recent_activity", profile_recent_activity);
}

}  // namespace dravik_zozo_derez::dispatch
