/*
 * Runs system checks for two windows and answers the system-check window's own requests. Opening
 * that window and the quick check are accepted from the main window, full runs and single-step
 * reruns from the system-check window; the synchronous commands pass the caller's label to their
 * bodies instead. Longer work is a job on the blocking pool, where an empty outer outcome means
 * the job failed and an inner error is the body's own message. The window, the initial data and
 * the report share one SystemCheckState from the app state.
 */
#include "dispatch/system_check_commands.h"

#include <optional>

#include "commands/system_check.h"
#include "commands/system_check_run.h"
#include "remedy/row_json.h"
#include "run/state.h"
#include "runtime/runtime.h"
#include "services/command_guard.h"
#include "services/product_places.h"
#include "sign/timestamp_source.h"

namespace dravik_zozo_derez::dispatch {
namespace {

namespace sk = dravik_sistem_kontrol;
using commands::kCheckJobFailedText;
using commands::kSystemCheckWindow;

constexpr const char* kMainWindow = "main";
constexpr const char* kStateMissing = "system check: state is not registered";

// Moves the value or the error text out of the result, which is why it takes the result by value.
Answer from_expected(std::expected<Value, std::string> r) {
  if (r) return std::move(*r);
  return fail_text(std::move(r.error()));
}

// Translates the signing code's target into the engine's own type. A direct target keeps its URL,
// the proxy maps to its counterpart, and whatever else the variant holds falls through to not
// applicable, so a newly added kind needs its own branch here.
sk::engine::TsaTarget engine_target(const sign::TsaTarget& t) {
  if (const auto* direct = std::get_if<sign::TsaTarget::Direct>(&t.value)) return sk::engine::TsaDirect{direct->url};
  if (std::holds_alternative<sign::TsaTarget::DravikProxy>(t.value)) return sk::engine::TsaDravikProxy{};
  return sk::engine::TsaNotApplicable{};
}

// The window check comes before the state lookup, so a call from another window is refused without
// touching the state.
asio::awaitable<Answer> open_system_check_window(Invocation& inv) {
  if (auto ok = require_window(inv.webview.window_label, kMainWindow); !ok) co_return fail_text(ok.error());
  auto state = inv.app.state.get<sk::run::SystemCheckState>();
  if (!state) co_return fail_text(commands::kWindowOpenFailedText);
  const bool first_run = inv.args.boolean("firstRun").value_or(false);
  app::AppHandle* app = &inv.app;
  // The lookup, the flag and the build are one step of the event loop; waiting for it is a blocking job.
  auto job = [app, state, first_run] { return commands::open_system_check_window_blocking(*app, *state, first_run); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(commands::kWindowOpenFailedText);
  // Here the job did run and the body reported why the window could not be opened; the line before
  // covers a job that gave no result.
  if (!*outcome) co_return fail_text(outcome->error());
  co_return Value(nullptr);
}

// Unlike a full run, the body has no error of its own to report: it gives just rows, so a lost job
// is the one failure after the window check.
asio::awaitable<Answer> system_check_quick(Invocation& inv) {
  if (auto ok = require_window(inv.webview.window_label, kMainWindow); !ok) co_return fail_text(ok.error());
  app::AppHandle* app = &inv.app;
  auto job = [app] { return commands::system_check_quick_body(*app); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(kCheckJobFailedText);
  // Starting from an array means that zero rows are answered as an empty list and not as null.
  Value rows = Value::array();
  for (const auto& row : *outcome) rows.push_back(sk::remedy::check_row_json(row));
  co_return rows;
}

// Runs the body on the blocking pool for one step or for all of them.
asio::awaitable<Answer> run_on_pool(Invocation& inv, std::optional<sk::engine::CheckItemId> step) {
  auto tsa = sign::read_tsa_target(*inv.args.find("tsa"));
  if (!tsa) co_return fail_text(invalid_args_text("tsa", inv.spec.name, tsa.error()));
  app::AppHandle* app = &inv.app;
  // The target is converted while the closure is being built, so the job owns an engine value and
  // needs nothing from this coroutine's locals. An empty step stands for the whole run.
  auto job = [app, target = engine_target(*tsa), step] { return commands::system_check_run_body(*app, target, step); };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  if (!outcome) co_return fail_text(kCheckJobFailedText);
  // The body's own refusal is passed on word for word, separately from the general text for a
  // failed job.
  if (!*outcome) co_return fail_text(std::move(outcome->error()));
  co_return commands::check_rows_value(**outcome);
}

asio::awaitable<Answer> system_check_run(Invocation& inv) {
  if (auto ok = require_window(inv.webview.window_label, kSystemCheckWindow); !ok) co_return fail_text(ok.error());
  co_return co_await run_on_pool(inv, std::nullopt);
}

// Differs from a full run in naming one step. The id is decoded before the timestamp target, so
// when both are bad the id is the one reported.
asio::awaitable<Answer> system_check_rerun(Invocation& inv) {
  if (auto ok = require_window(inv.webview.window_label, kSystemCheckWindow); !ok) co_return fail_text(ok.error());
  // The argument reader has already refused anything but a step.
  auto id = commands::read_check_item_id(*inv.args.find("id"));
  if (!id) co_return fail_text(invalid_args_text("id", inv.spec.name, id.error()));
  co_return co_await run_on_pool(inv, *id);
}

// The body receives the caller's window label together with the state, and a missing state is
// answered before the body is called.
Answer system_check_init(Invocation& inv) {
  auto state = inv.app.state.get<sk::run::SystemCheckState>();
  if (!state) return fail_text(kStateMissing);
  return from_expected(commands::system_check_init(inv.webview.window_label, *state));
}

Answer system_check_report_text(Invocation& inv) {
  auto state = inv.app.state.get<sk::run::SystemCheckState>();
  if (!state) return fail_text(kStateMissing);
  return from_expected(commands::system_check_report_text(inv.webview.window_label, *state));
}

// This command also works without registered state: the places then come from product_places()
// instead of the stored ones.
Answer system_check_eshs_options(Invocation& inv) {
  auto state = inv.app.state.get<sk::run::SystemCheckState>();
  return from_expected(
      commands::system_check_eshs_options(inv.webview.window_label, state ? state->places : app::product_places()));
}

Answer system_check_close(Invocation& inv) {
  return from_expected(commands::system_check_close(inv.webview.window_label, inv.app.host));
}

}  // namespace

// The registration kind follows the return type: jobs that wait on the pool are async, the ones
// that answer directly are sync.
void register_system_check_commands(Dispatcher& d) {
  d.register_async("open_system_check_window", open_system_check_window);
  d.register_async("system_check_quick", system_check_quick);
  d.register_async("system_check_run", system_check_run);
  d.register_async("system_check_rerun", system_check_rerun);
  d.register_sync("system_check_init", system_check_init);
  d.register_sync("system_check_report_text", system_check_report_text);
  d.register_sync("system_check_eshs_options", system_check_eshs_options);
  d.register_sync("system_check_close", system_check_close);
}

}  // namespace dravik_zozo_derez::dispatch
