// The eleven steps of the system check: identifiers in run order, their JSON
// names and the prerequisite that decides whether a step may run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dravik_sistem_kontrol::engine {

enum class CheckItemId : std::uint8_t {
  Internet = 0,
  DravikApi = 1,
  TimestampRevocation = 2,
  ReaderService = 3,
  ReaderToken = 4,
  DriverInstalled = 5,
  DriverArch = 6,
  DriverLoads = 7,
  CertReadable = 8,
  CertValidity = 9,
  Update = 10,
};

inline constexpr std::size_t kStepCount = 11;

// Every step, in run order.
const std::array<CheckItemId, kStepCount>& all_check_items();

inline std::size_t step_index(CheckItemId id) { return static_cast<std::size_t>(id); }

// The snake_case name ("internet" … "update").
std::string_view check_item_json_name(CheckItemId id);

// The step for a JSON name, or none.
std::optional<CheckItemId> check_item_from_json_name(std::string_view name);

// The step whose row decides whether `id` may run, or none.
std::optional<CheckItemId> step_prerequisite(CheckItemId id);

}  // namespace dravik_sistem_kontrol::engine
