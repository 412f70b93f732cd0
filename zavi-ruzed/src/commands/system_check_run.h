// The system-check run as the commands see it: one run or re-run at a time, numbered, announced to
// the system-check window row by row, kept for the text report; the run's targets, which steps a
// re-run covers, the step identifier of a command argument, and the quick check of the card software.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/check_run.h"
#include "engine/step_id.h"
#include "ipc/call.h"
#include "real/check_env.h"
#include "remedy/row_view.h"
#include "services/app_handle.h"

namespace dravik_zozo_derez::commands {

namespace sk = dravik_sistem_kontrol;

inline constexpr const char* kSystemCheckWindow = "system-check";
inline constexpr const char* kAlreadyRunningText = "Kontrol zaten sürüyor.";

struct CheckRows {
  std::uint64_t generation = 0;
  std::vector<sk::remedy::CheckRow> rows;
};

// Builds the check environment of one run; the default is the real one over the token worker.
using CheckEnvFactory = std::function<std::unique_ptr<sk::real::CheckEnv>()>;

// The real environment over the managed token worker, its probes bounded by the production fence.
CheckEnvFactory real_check_env_factory(app::AppHandle& app);

// A managed stand-in for the environment, for hosts that cannot reach what the real one probes
// (public hosts in tests). The program registers none.
struct CheckEnvSource {
  CheckEnvFactory make;
};

// The registered stand-in when there is one, else the real environment.
CheckEnvFactory check_env_factory(app::AppHandle& app);

// Version, the product's places, the update address ".../<os>/<cpu>/<version>", port 443, the target.
sk::engine::CheckTargets check_targets(const app::AppHandle& app, sk::engine::TsaTarget tsa);

// The requested step and every step that depends on it, directly or through others, in run order.
std::vector<sk::engine::CheckItemId> rerun_ids(sk::engine::CheckItemId id);

// The exact JSON text of a step, or an object whose one key is that text with the value null.
std::expected<sk::engine::CheckItemId, std::string> read_check_item_id(const ipc::Value& value);

// One run (no step) or re-run; "Kontrol zaten sürüyor." while another is under way. Blocks; call
// on the blocking pool. Events go to the system-check window.
std::expected<CheckRows, std::string> system_check_run_body(app::AppHandle& app, sk::engine::TsaTarget tsa,
                                                            std::optional<sk::engine::CheckItemId> step,
                                                            const CheckEnvFactory& make_env);
std::expected<CheckRows, std::string> system_check_run_body(app::AppHandle& app, sk::engine::TsaTarget tsa,
                                                            std::optional<sk::engine::CheckItemId> step);

// The three card-software steps with no previous run; touches no run state and sends no event.
std::vector<sk::remedy::CheckRow> system_check_quick_body(app::AppHandle& app, const CheckEnvFactory& make_env);
std::vector<sk::remedy::CheckRow> system_check_quick_body(app::AppHandle& app);

// {"generation":n,"rows":[...]}.
ipc::Value check_rows_value(const CheckRows& rows);

}  // namespace dravik_zozo_derez::commands
