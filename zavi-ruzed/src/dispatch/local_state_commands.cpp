/*
 * Connects the page to error logging, the log folder, links, the support bundle and crash-report
 * consent. The synchronous bodies read their arguments, call one function in commands:: and turn
 * its result into a value or an error text. The support bundle is the exception: it runs as a job
 * on the blocking pool, which calls back for a save dialog and then returns a nested result that
 * is unpacked layer by layer.
 */
#include "dispatch/local_state_commands.h"

#include "commands/diagnostics.h"
#include "commands/links.h"
#include "commands/support_bundle.h"
#include "commands/telemetry.h"
#include "run/state.h"
#include "runtime/runtime.h"
#include "services/dialogs.h"
#include "telemetry/telemetry.h"

namespace dravik_zozo_derez::dispatch {
namespace {

// Success without a value becomes JSON null; a failure keeps its text.
Answer null_or_text(const std::expected<void, std::string>& r) {
  if (r) return Value(nullptr);
  return fail_text(r.error());
}

Answer log_client_error(Invocation& inv) {
  commands::ClientErrorReport report;
  report.message = inv.args.text("message").value_or("");
  // The stack and the url stay optional, so a report can show that the page sent none, while a
  // missing message becomes empty text. Line and column are set just when the page gave them.
  report.stack = inv.args.text("stack");
  report.url = inv.args.text("url");
  if (auto l = inv.args.unsigned_integer("line")) report.line = static_cast<std::uint32_t>(*l);
  if (auto c = inv.args.unsigned_integer("col")) report.col = static_cast<std::uint32_t>(*c);
  commands::log_client_error(report);
  return Value(nullptr);
}

Answer open_log_dir(Invocation&) {
  auto r = commands::open_log_dir();
  if (r) return Value(*r);
  return fail_text(r.error());
}

Answer open_external(Invocation& inv) { return null_or_text(commands::open_external(inv.args.text("url").value_or(""))); }

Answer open_help_url(Invocation& inv) { return null_or_text(commands::open_help_url(inv.args.text("url").value_or(""))); }

Answer support_bundle_note(Invocation&) { return Value(commands::support_bundle_note()); }

Answer telemetry_consent_status(Invocation&) { return Value(commands::telemetry_consent_status()); }

Answer telemetry_notice_pending(Invocation&) { return Value(commands::telemetry_notice_pending()); }

Answer telemetry_acknowledge_notice(Invocation&) { return null_or_text(commands::telemetry_acknowledge_notice()); }

Answer telemetry_set_consent(Invocation& inv) {
  auto state = inv.app.state.get<telemetry::TelemetryState>();
  if (!state) return fail_text("telemetry: no crash-report state");
  // A missing answer counts as a refusal: consent is passed on as true just when the page sent
  // true.
  return null_or_text(commands::telemetry_set_consent(*state, inv.args.boolean("consent").value_or(false)));
}

// The bundle is written on the blocking pool; its save dialog is shown by the
// event-loop thread, parented to the calling window, while the pool thread waits.
asio::awaitable<Answer> create_support_bundle(Invocation& inv) {
  auto state = inv.app.state.get<dravik_sistem_kontrol::run::SystemCheckState>();
  if (!state) co_return fail_text(commands::kBundleFailedText);
  ipc::Host* host = &inv.app.host;
  std::string window = inv.webview.window_label;
  // The job shares ownership of the state and copies the window label, so neither depends on the
  // call's Invocation while the pool thread runs.
  auto job = [state, host, window] {
    // Called by create_support_bundle on the pool thread, which blocks here until the user has
    // answered. It translates the command's request into the host's dialog options.
    commands::SaveDialog dialog = [host, window](const commands::SaveDialogRequest& request) {
      ipc::FileDialogOptions options;
      options.title = "Destek paketini kaydet";
      options.suggested_name = request.default_name;
      ipc::FileFilter filter{request.filter_name, {}};
      // Extensions come without the dot, so "zip" would become the pattern "*.zip".
      for (const auto& ext : request.extensions) filter.patterns.push_back("*." + ext);
      options.filters.push_back(std::move(filter));
      return commands::save_dialog_answer_of(app::save_file_answer_blocking(*host, window, std::move(options)));
    };
    return commands::create_support_bundle(window, *state, dialog);
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  // The layers are tested from the outside in: first whether the job ran, then whether the command
  // failed with its own text, then whether it has a value. Success without a value is answered
  // with null, not with an error.
  if (!outcome) co_return fail_text(commands::kBundleFailedText);
  if (!*outcome) co_return fail_text(outcome->error());
  if (!outcome->value()) co_return Value(nullptr);
  co_return Value(*outcome->value());
}

}  // namespace

void register_local_state_commands(Dispatcher& d) {
  d.register_sync("log_client_error", log_client_error);
  d.register_sync("open_log_dir", open_log_dir);
  d.register_sync("open_external", open_external);
  d.register_sync("open_help_url", open_help_url);
  d.register_sync("support_bundle_note", support_bundle_note);
  d.register_sync("telemetry_consent_status", telemetry_consent_status);
  d.register_sync("telemetry_notice_pending", telemetry_notice_pending);
  d.register_sync("telemetry_acknowledge_notice", telemetry_acknowledge_notice);
  d.register_sync("telemetry_set_consent", telemetry_set_consent);
  d.register_async("create_support_bundle", create_support_bundle);
}

}  // namespace dravik_zozo_derez::dispatch
