/*
 * Takes each page call from its name to its answer. The command table gives the spec, read_args
 * checks the arguments against it, and the registered body runs at once or in a spawned coroutine;
 * finish then passes the result to the responder. Bodies are stored under the address of their
 * spec, so they have to be registered before the calls that need them, and a command without one
 * gets the not-available text.
 */
#include "dispatch/invoke_handler.h"

#include <stdexcept>

#include "services/command_guard.h"

namespace dravik_zozo_derez::dispatch {
namespace {

// The window check comes first when the spec names a window, so a page of another window gets the
// window error and does not learn that the command has no body.
Answer not_available(Invocation& inv) {
  if (!inv.spec.window_check.empty()) {
    auto check = require_window(inv.webview.window_label, inv.spec.window_check);
    if (!check) return fail_text(check.error());
  }
  return fail_text(not_available_text(inv.spec.name));
}

// The page is told just the command's name; the exception's own text goes to report_panic.
std::string internal_failure_text(std::string_view command) {
  return "ipc: command " + std::string(command) + " failed internally";
}

}  // namespace

std::string not_available_text(std::string_view command) {
  return "Bu işlem bu sürümde henüz kullanılamıyor (" + std::string(command) + ").";
}

Dispatcher::Dispatcher(app::AppHandle& app) : app_(app) {}

void Dispatcher::register_sync(std::string_view name, SyncBody body) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("dispatch: no command " + std::string(name));
  if (spec->run != Run::Sync) throw std::logic_error("dispatch: " + std::string(name) + " is asynchronous");
  // The key is a pointer, which relies on find_command giving the same address for a name each
  // time. A second registration of the name replaces the first.
  bodies_[spec] = Bodies{std::move(body), {}};
}

void Dispatcher::register_async(std::string_view name, AsyncBody body) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("dispatch: no command " + std::string(name));
  if (spec->run != Run::Async) throw std::logic_error("dispatch: " + std::string(name) + " is synchronous");
  bodies_[spec] = Bodies{{}, std::move(body)};
}

bool Dispatcher::has_body(std::string_view name) const {
  const CommandSpec* spec = find_command(name);
  return spec && bodies_.contains(spec);
}

void Dispatcher::finish(Invocation& inv, const ipc::Responder& responder, Answer answer) {
  if (!inv.answer) {
    responder.abandon();
    return;
  }
  if (answer) {
    responder.resolve(*answer);
  } else {
    responder.reject(answer.error());
  }
}

bool Dispatcher::invoke_handler(ipc::Call call) {
  const CommandSpec* spec = find_command(call.command);
  if (!spec) {
    call.responder.release();
    return false;
  }
  if (spec->run == Run::Async) {
    // The call moves into the coroutine's frame, but the dispatcher is passed as a plain pointer,
    // so it must outlive the tasks spawned here.
    app_.runtime.spawn(run_async(this, spec, std::move(call)));
    return true;
  }
  // Arguments are read before the body is looked up, so a bad call is rejected with the argument
  // error even when the command has no body.
  auto args = read_args(*spec, call.args, call.webview);
  if (!args) {
    call.responder.reject(Value(args.error()));
    return true;
  }
  Invocation inv{*spec, call.webview, app_, std::move(*args)};
  Answer answer;
  auto it = bodies_.find(spec);
  try {
    answer = (it != bodies_.end() && it->second.sync) ? it->second.sync(inv) : not_available(inv);
  } catch (const std::exception& e) {
    runtime::Runtime::report_panic(std::string("dispatch: ") + std::string(spec->name) + ": " + e.what());
    answer = fail_text(internal_failure_text(spec->name));
  }
  finish(inv, call.responder, std::move(answer));
  return true;
}

asio::awaitable<void> Dispatcher::run_async(Dispatcher* self, const CommandSpec* spec, ipc::Call call) {
  auto args = read_args(*spec, call.args, call.webview);
  // The argument text is not needed any more; drop it (and its secrets) now.
  call.args = ipc::ArgsText();
  if (!args) {
    call.responder.reject(Value(args.error()));
    co_return;
  }
  // Lives in the coroutine's frame, so the reference given to the body stays valid through its
  // suspensions.
  Invocation inv{*spec, call.webview, self->app_, std::move(*args)};
  Answer answer;
  auto it = self->bodies_.find(spec);
  // An exception from the body is turned into an error answer after the handler, so the page's
  // call still ends.
  bool failed = false;
  try {
    if (it != self->bodies_.end() && it->second.async) {
      answer = co_await it->second.async(inv);
    } else {
      answer = not_available(inv);
    }
  } catch (const std::exception& e) {
    runtime::Runtime::report_panic(std::string("dispatch: ") + std::string(spec->name) + ": " + e.what());
    failed = true;
  }
  if (failed) answer = fail_text(internal_failure_text(spec->name));
  finish(inv, call.responder, std::move(answer));
}

}  // namespace dravik_zozo_derez::dispatch
