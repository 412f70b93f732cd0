#include "dispatch/verify_commands.h"

#include "command_guard.h"
#include "commands/verify_online/consent.h"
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

}  // namespace

void register_verify_commands(Dispatcher& d) {
  d.register_sync("verify_online_setting_get", verify_online_setting_get);
  d.register_sync("verify_online_setting_set", verify_online_setting_set);
  d.register_sync("verify_online_acknowledge", verify_online_acknowledge);
  d.register_sync("verify_cancel", verify_cancel);
  d.register_sync("verify_online_cancel", verify_online_cancel);
}

}  // namespace dravik_zozo_derez::dispatch
