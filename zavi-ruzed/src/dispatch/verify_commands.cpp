#include "dispatch/verify_commands.h"

#include "command_guard.h"
#include "commands/verify/last_folder_run.h"
#include "commands/verify/verify_folder.h"
#include "commands/verify_online/consent.h"
#include "commands/verify_online/folder_online.h"
#include "json/strict.h"
#include "runtime/runtime.h"
#include "verify/bulk_entry_json.h"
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

// The folder reply as the page reads it.
Answer folder_answer(const dravik_qes_core::verify::FolderVerifyResult& result) {
  const std::string text = dravik_qes_core::verify::serialize_folder_result(result);
  auto value = dravik_qes_core::json::parse_strict(text);
  if (!value) return fail_text("verify: the folder reply did not read back as JSON");
  return std::move(*value);
}

asio::awaitable<Answer> verify_folder(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  // The flag is installed before the picker opens, so a cancel during the run reaches this folder.
  auto cancel = verify_child::new_verify_cancel_token();
  ipc::Host* host = &inv.app.host;
  auto pick = [host] { return commands::verify::pick_verify_folder(*host); };
  auto picked = co_await runtime::spawn_blocking(inv.app.runtime, std::move(pick));
  if (!picked) co_return fail_text(std::string(commands::verify::kFolderPickClosedText));
  if (!*picked) co_return Value(nullptr);
  auto job = [folder = std::move(**picked), cancel] { return commands::verify::verify_folder_job(folder, cancel); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(std::string(commands::verify::kFolderJobFailedText));
  if (!*outcome) co_return fail_text(std::move(outcome->error()));
  co_return folder_answer(**outcome);
}

asio::awaitable<Answer> verify_folder_online(Invocation& inv) {
  if (auto check = require_window(inv.webview.window_label, kMainLabel); !check) co_return fail_text(check.error());
  auto last = commands::verify::last_folder_run();
  if (!last) co_return Value(nullptr);
  auto job = [last = std::move(*last)] { return commands::verify_folder_online_job(last); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(std::string(commands::kFolderOnlineFailedText));
  if (!*outcome) co_return fail_text(std::move(outcome->error()));
  co_return folder_answer(**outcome);
}

}  // namespace

void register_verify_commands(Dispatcher& d) {
  d.register_sync("verify_online_setting_get", verify_online_setting_get);
  d.register_sync("verify_online_setting_set", verify_online_setting_set);
  d.register_sync("verify_online_acknowledge", verify_online_acknowledge);
  d.register_sync("verify_cancel", verify_cancel);
  d.register_sync("verify_online_cancel", verify_online_cancel);
  d.register_async("verify_folder", verify_folder);
  d.register_async("verify_folder_online", verify_folder_online);
}

}  // namespace dravik_zozo_derez::dispatch
