// What a command body receives and returns.
#pragma once

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>

#include "dispatch/args.h"
#include "ipc/call.h"
#include "services/app_handle.h"
#include "services/command_table.h"

namespace dravik_zozo_derez::dispatch {

// The body's answer: the success value or the error value, both JSON.
using Answer = std::expected<Value, Value>;

struct Invocation {
  const CommandSpec& spec;
  ipc::WebviewRef webview;  // the calling window and web view
  app::AppHandle& app;
  ArgValues args;
  // Cleared by a body whose call must stay unanswered (the process ends first).
  bool answer = true;
};

using SyncBody = std::function<Answer(Invocation&)>;
// Asynchronous bodies are coroutines on the runtime; the function object is
// kept for the life of the program, so a body may capture by value.
using AsyncBody = std::function<asio::awaitable<Answer>(Invocation&)>;

// The error value that a body answers for a plain-text failure.
inline Answer fail_text(std::string text) { return std::unexpected(Value(std::move(text))); }

}  // namespace dravik_zozo_derez::dispatch
