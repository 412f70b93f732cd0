// The step table.
#include "engine/step_id.h"

namespace dravik_sistem_kontrol::engine {

namespace {

struct StepRow {
  std::string_view name;
  std::optional<CheckItemId> prerequisite;
};

// Indexed by step_index, so the entries must stand in enum order. Each prerequisite stands above
// its dependents, which lets the loop finish it first; for example cert_validity (9) waits for
// cert_readable (8), and that for driver_loads (7).
constexpr std::array<StepRow, kStepCount> kSteps = {{
    {"internet", std::nullopt},
    {"dravik_api", CheckItemId::Internet},
    {"timestamp_revocation", CheckItemId::Internet},
    {"reader_service", std::nullopt},
    {"reader_token", CheckItemId::ReaderService},
    {"driver_installed", std::nullopt},
    {"driver_arch", CheckItemId::DriverInstalled},
    {"driver_loads", CheckItemId::DriverArch},
    {"cert_readable", CheckItemId::DriverLoads},
    {"cert_validity", CheckItemId::CertReadable},
    {"update", CheckItemId::Internet},
}};

}  // namespace

const std::array<CheckItemId, kStepCount>& all_check_items() {
  static const std::array<CheckItemId, kStepCount> items = [] {
    std::array<CheckItemId, kStepCount> a{};
    // Relies on the enum values running from 0 to 10 without a gap.
    for (std::size_t i = 0; i < kStepCount; ++i) a[i] = static_cast<CheckItemId>(i);
    return a;
  }();
  return items;
}

std::string_view check_item_json_name(CheckItemId id) { return kSteps[step_index(id)].name; }

// The match is exact and case-sensitive: "update" gives Update, while "Update" or an empty name
// gives none.
std::optional<CheckItemId> check_item_from_json_name(std::string_view name) {
  for (std::size_t i = 0; i < kStepCount; ++i) {
    if (kSteps[i].name == name) return static_cast<CheckItemId>(i);
  }
  return std::nullopt;
}

std::optional<CheckItemId> step_prerequisite(CheckItemId id) { return kSteps[step_index(id)].prerequisite; }

}  // namespace dravik_sistem_kontrol::engine
