#include "dispatch/verify_commands.h"

#include "command_guard.h"
#include "commands/verify/eyp_sessions.h"
#include "commands/verify/verify_document.h"
#include "commands/verify_online/consent.h"
#include "commands/verify_online/verify_document_online.h"
#include "json/strict.h"
#include "verify_child/cancel_slot.h"

namespace dravik_zozo_derez::dispatch {
namespace {

Answer verify_online_setting_get(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  return Value(commands::verify_online_setting_get());
}

Answer verify_online_setting_set(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  if (auto failure = commands::verify_online_setting_set(inv.args.boolean("enabled").value_or(false))) {
    return fail_text(std::move(*failure));
  }
  return Value(nullptr);
}

Answer verify_online_acknowledge(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  if (auto failure = commands::verify_online_acknowledge(inv.args.boolean("query").value_or(false))) {
    return fail_text(std::move(*failure));
  }
  return Value(nullptr);
}

// Both cancels only set a flag: they answer at once, even while a run is under way.
Answer verify_cancel(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  if (auto flag = verify_child::current_verify_cancel_token()) flag->exchange(true);
  return Value(nullptr);
}

Answer verify_online_cancel(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) return fail_text(check.error());
  commands::cancel_online_run();
  return Value(nullptr);
}

// A reply written as JSON text by the command's own writer (member order fixed) becomes the answer value.
Answer json_answer(const std::string& text, std::string_view failure) {
  auto value = dravik_qes_core::json::parse_strict(text);
  if (!value) return fail_text(std::string(failure));
  return std::move(*value);
}

asio::awaitable<Answer> verify_document(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto sessions = inv.app.state.get<commands::EypSessions>();
  if (!sessions) co_return fail_text(invalid_args_text("sessions", inv.spec.name, "state not registered"));
  commands::verify::VerifyDocumentArgs args{inv.args.text("path"), inv.args.text("originalPath")};
  auto reply = co_await commands::verify::verify_document(inv.app.runtime, inv.app.host, inv.webview.window_label,
                                                          *sessions, std::move(args));
  if (!reply) co_return fail_text(std::move(reply.error()));
  if (!*reply) co_return Value(nullptr);
  co_return json_answer(**reply, commands::verify::kDocumentJobFailedText);
}

asio::awaitable<Answer> verify_file_sha256(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto digest = co_await commands::verify::verify_file_sha256(inv.app.runtime, inv.args.text("path").value_or(""));
  if (!digest) co_return fail_text(std::move(digest.error()));
  co_return Value(std::move(*digest));
}

asio::awaitable<Answer> verify_document_online(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto reply = co_await commands::verify_document_online(inv.app.runtime, inv.args.text("path").value_or(""),
                                                         inv.args.text("originalPath"));
  if (!reply) co_return fail_text(std::move(reply.error()));
  co_return json_answer(*reply, commands::kOnlineVerifyFailedText);
}

}  // namespace

void register_verify_commands(Dispatcher& d) {
  d.register_sync("verify_online_setting_get", verify_online_setting_get);
  d.register_sync("verify_online_setting_set", verify_online_setting_set);
  d.register_sync("verify_online_acknowledge", verify_online_acknowledge);
  d.register_sync("verify_cancel", verify_cancel);
  d.register_sync("verify_online_cancel", verify_online_cancel);
  d.register_async("verify_document", verify_document);
  d.register_async("verify_file_sha256", verify_file_sha256);
  d.register_async("verify_document_online", verify_document_online);
}

}  // namespace dravik_zozo_derez::dispatch
