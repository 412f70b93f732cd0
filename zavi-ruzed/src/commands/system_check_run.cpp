/*
 * Carries a system check from command argument to reported rows. The argument is read into a step
 * id, the ids to run are chosen, and the engine works through them against targets built from the
 * app's version and web places. A full run or re-run claims the shared flag, takes a number, runs,
 * stores its outcome under the state's mutex and sends events around all this. The quick check
 * goes straight to the engine and uses the run state only to look up the places.
 */
#include "commands/system_check_run.h"

#include "commands/system_check.h"

#include <array>
#include <mutex>
#include <utility>

#include "engine/run_checks.h"
#include "engine/step_bodies.h"
#include "ipc/events.h"
#include "json/describe.h"
#include "platform/os_words.h"
#include "real/real_env.h"
#include "remedy/row_json.h"
#include "run/state.h"
#include "services/managed_state.h"
#include "services/product_places.h"
#include "worker/token_worker.h"

namespace dravik_zozo_derez::commands {
namespace engine = sk::engine;
namespace json = dravik_qes_core::json;
using engine::CheckItemId;

namespace {

// Joined between the web domain and the system word without further separators, so it must begin
// and end with a slash.
constexpr std::string_view kUpdatePath = "/indir/updates/dravik-masaustu-eimza-uygulamasi/";

// Releases the one-run flag however the run ends, so a failed run never blocks the next one.
class RunningGuard {
 public:
  // The exchange returns the old value, so of two callers arriving together just one sees false
  // and owns the run; the other leaves the flag alone.
  explicit RunningGuard(std::atomic<bool>& flag) : flag_(flag), owned_(!flag.exchange(true)) {}
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  ~RunningGuard() { release(); }
  bool owned() const { return owned_; }
  // Dropping ownership makes a second release do nothing. When the destructor follows an explicit
  // release, it cannot clear a flag that a later run has set in the meantime.
  void release() {
    if (owned_) flag_.exchange(false);
    owned_ = false;
  }

 private:
  std::atomic<bool>& flag_;
  bool owned_;
};

std::string expected_ids_text() {
  std::string out = "one of ";
  bool first = true;
  for (CheckItemId id : engine::all_check_items()) {
    if (!first) out += ", ";
    first = false;
    out += "`" + std::string(engine::check_item_json_name(id)) + "`";
  }
  return out;
}

std::vector<CheckItemId> all_ids() {
  const auto& all = engine::all_check_items();
  return {all.begin(), all.end()};
}

std::shared_ptr<sk::run::SystemCheckState> run_state(app::AppHandle& app) {
  return app.state.get<sk::run::SystemCheckState>();
}

// Falls back to the app's own places because the quick check may run where no run state is
// registered.
sk::remedy::ProductPlaces places_of(app::AppHandle& app) {
  if (auto state = run_state(app)) return state->places;
  return app::product_places();
}

void emit(app::AppHandle& app, std::string_view event, const ipc::Value& payload) {
  // A window that is closed or does not listen loses the event; the run goes on.
  app.events.emit_to(app.host, kSystemCheckWindow, event, payload);
}

}  // namespace

CheckEnvFactory real_check_env_factory(app::AppHandle& app) {
  return [&app]() -> std::unique_ptr<sk::real::CheckEnv> {
    // The program has one token worker, shared with the sign road through its slot. A host that
    // registered none (a test rig) gets one registered here; registering keeps the first one.
    using dravik_qes_core::worker::TokenWorker;
    if (!app.state.get<TokenWorker>()) app.state.manage("TokenWorker", std::make_shared<TokenWorker>());
    return sk::real::real_environment(app.state.get<TokenWorker>()->sender());
  };
}

engine::CheckTargets check_targets(const app::AppHandle& app, engine::TsaTarget tsa) {
  engine::CheckTargets t;
  t.version = std::string(app.context.version);
  const sk::remedy::ProductPlaces places = app::product_places();
  t.web_domain = places.web;
  t.web_root = "https://" + places.web + "/";
  t.health_url = "https://" + places.api + "/health";
  t.update_url = "https://" + places.web + std::string(kUpdatePath) + std::string(dravik_platform::kOsWord) + "/" +
                 std::string(dravik_platform::kArchWord) + "/" + t.version;
  t.port = 443;
  t.tsa = std::move(tsa);
  t.edition_flag = false;
  return t;
}

// Marks the requested step, then each step whose prerequisite is already marked. One pass is
// enough as long as a prerequisite is listed before the steps that need it: if B needs A and C
// needs B, starting from A marks B, and C then finds B marked.
std::vector<CheckItemId> rerun_ids(CheckItemId id) {
  std::array<bool, engine::kStepCount> in{};
  in[engine::step_index(id)] = true;
  for (CheckItemId step : engine::all_check_items()) {
    const auto before = engine::step_prerequisite(step);
    if (before && in[engine::step_index(*before)]) in[engine::step_index(step)] = true;
  }
  std::vector<CheckItemId> out;
  for (CheckItemId step : engine::all_check_items()) {
    if (in[engine::step_index(step)]) out.push_back(step);
  }
  return out;
}

std::expected<CheckItemId, std::string> read_check_item_id(const ipc::Value& value) {
  const std::string expected = expected_ids_text();
  const ipc::Value* name = &value;
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(json::invalid_type_text(value, "string or map"));
    const auto it = value.begin();
    // The key is checked before its value, so an unknown name with a non-null value is reported as
    // an unknown name.
    auto id = engine::check_item_from_json_name(it.key());
    if (!id) return std::unexpected(json::unknown_variant_text(it.key(), expected));
    if (!it.value().is_null()) return std::unexpected(json::invalid_type_text(it.value(), "unit variant"));
    return *id;
  }
  if (!name->is_string()) return std::unexpected(json::invalid_type_text(value, "string or map"));
  const auto& text = name->get_ref<const std::string&>();
  auto id = engine::check_item_from_json_name(text);
  if (!id) return std::unexpected(json::unknown_variant_text(text, expected));
  return *id;
}

ipc::Value check_rows_value(const CheckRows& rows) { return sk::remedy::check_rows_json(rows.generation, rows.rows); }

std::expected<CheckRows, std::string> system_check_run_body(app::AppHandle& app, engine::TsaTarget tsa,
                                                            std::optional<CheckItemId> step,
                                                            const CheckEnvFactory& make_env) {
  engine::CheckTargets targets = check_targets(app, std::move(tsa));
  std::unique_ptr<sk::real::CheckEnv> env = make_env();
  auto state = run_state(app);
  if (!state) return std::unexpected(std::string("system check: run state is not registered"));

  // The guard refers to a flag inside the state. The shared pointer is declared earlier and so is
  // destroyed later, which keeps the flag alive until the guard is gone.
  RunningGuard guard(state->running);
  if (!guard.owned()) return std::unexpected(std::string(kAlreadyRunningText));
  // The call returns the old count, so a counter at 4 gives this run number 5. A refused call has
  // already returned and uses up no number.
  const std::uint64_t generation = state->generation.fetch_add(1) + 1;

  std::optional<engine::CheckRun> previous;
  {
    std::lock_guard lock(state->mutex);
    if (state->last_run) previous = *state->last_run;
  }
  std::vector<CheckItemId> ids;
  // A step with no earlier run to build on becomes a full run, and a full run drops the earlier
  // outcomes instead of handing them to the engine.
  if (!step || !previous) {
    ids = all_ids();
    previous.reset();
  } else {
    ids = rerun_ids(*step);
  }
  const sk::remedy::ProductPlaces places = state->places;
  emit(app, "system-check-started", sk::remedy::check_started_json(generation, ids));

  auto on_row = [&](const engine::StepOutcome& row) { syscheck_result_forward(app, generation, row, places); };
  engine::CheckRun run = engine::run_checks(targets, *env, ids, std::move(previous), on_row, engine::real_step_bodies());

  // Copied, not moved, because the rows are still needed below. Building the copy before taking
  // the lock keeps the locked part down to a pointer assignment.
  auto finished = std::make_shared<const engine::CheckRun>(run);
  {
    std::lock_guard lock(state->mutex);
    state->last_run = std::move(finished);
  }
  // Released before the done event goes out, so a listener that answers the event by asking for
  // another run is not refused because of this one.
  guard.release();

  CheckRows rows{generation, sk::remedy::check_rows_view(run.rows, places)};
  emit(app, "system-check-done", check_rows_value(rows));
  return rows;
}

CheckEnvFactory check_env_factory(app::AppHandle& app) {
  // A registered source whose function is empty counts as no source.
  if (auto source = app.state.get<CheckEnvSource>(); source && source->make) return source->make;
  return real_check_env_factory(app);
}

std::expected<CheckRows, std::string> system_check_run_body(app::AppHandle& app, engine::TsaTarget tsa,
                                                            std::optional<CheckItemId> step) {
  return system_check_run_body(app, std::move(tsa), step, check_env_factory(app));
}

std::vector<sk::remedy::CheckRow> system_check_quick_body(app::AppHandle& app, const CheckEnvFactory& make_env) {
  const engine::CheckTargets targets = check_targets(app, engine::TsaNotApplicable{});
  std::unique_ptr<sk::real::CheckEnv> env = make_env();
  const std::vector<CheckItemId> ids = {CheckItemId::DriverInstalled, CheckItemId::DriverArch,
                                        CheckItemId::DriverLoads};
  // There is no earlier run to build on, and the empty callback means that rows are not announced
  // one by one.
  engine::CheckRun run = engine::run_checks(targets, *env, ids, std::nullopt, {}, engine::real_step_bodies());
  return sk::remedy::check_rows_view(run.rows, places_of(app));
}

std::vector<sk::remedy::CheckRow> system_check_quick_body(app::AppHandle& app) {
  return system_check_quick_body(app, check_env_factory(app));
}

}  // namespace dravik_zozo_derez::commands
