// The dispatcher: finds a command by exact name, reads its arguments, runs a
// synchronous body at once or an asynchronous one as a detached task, and
// answers the page's call exactly once.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "dispatch/invocation.h"
#include "ipc/call.h"

namespace dravik_zozo_derez::dispatch {

class Dispatcher {
 public:
  explicit Dispatcher(app::AppHandle& app);

  // Registers the body of a command of the table; the run mode must match the
  // table (a mismatch or an unknown name throws std::logic_error at start-up).
  void register_sync(std::string_view name, SyncBody body);
  void register_async(std::string_view name, AsyncBody body);
  bool has_body(std::string_view name) const;

  // True for every name of the command table (the call is, or will be,
  // answered); false otherwise, and the call stays unanswered.
  bool invoke_handler(ipc::Call call);

  app::AppHandle& app() { return app_; }

 private:
  struct Bodies {
    SyncBody sync;
    AsyncBody async;
  };
  static asio::awaitable<void> run_async(Dispatcher* self, const CommandSpec* spec, ipc::Call call);
  static void finish(Invocation& inv, const ipc::Responder& responder, Answer answer);

  app::AppHandle& app_;
  std::unordered_map<const CommandSpec*, Bodies> bodies_;
};

// The answer of a command whose body is not built into this program yet.
std::string not_available_text(std::string_view command);

}  // namespace dravik_zozo_derez::dispatch
