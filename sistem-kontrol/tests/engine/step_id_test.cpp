/*
 * Pins the fixed table of check steps: their order, their JSON names in both directions, and the
 * step each one depends on. The rows are written in run order, so a row's position is also the
 * index its step must have.
 */
#include "engine/step_id.h"

#include <gtest/gtest.h>

#include <string>

namespace dravik_sistem_kontrol::engine {
namespace {

TEST(StepTable, NamesAndPrerequisitesInRunOrder) {
  struct Row {
    const char* name;
    std::optional<CheckItemId> prerequisite;
  };
  using Id = CheckItemId;
  const Row rows[] = {
      {"internet", std::nullopt},          {"dravik_api", Id::Internet},        {"timestamp_revocation", Id::Internet},
      {"reader_service", std::nullopt},    {"reader_token", Id::ReaderService}, {"driver_installed", std::nullopt},
      {"driver_arch", Id::DriverInstalled}, {"driver_loads", Id::DriverArch},    {"cert_readable", Id::DriverLoads},
      {"cert_validity", Id::CertReadable}, {"update", Id::Internet},
  };
  // Stops the test on a mismatch, since the loop below indexes rows up to kStepCount.
  ASSERT_EQ(std::size(rows), kStepCount);
  for (std::size_t i = 0; i < kStepCount; ++i) {
    const CheckItemId id = all_check_items()[i];
    EXPECT_EQ(step_index(id), i);
    EXPECT_EQ(check_item_json_name(id), rows[i].name);
    EXPECT_EQ(check_item_from_json_name(rows[i].name), id);
    EXPECT_EQ(step_prerequisite(id), rows[i].prerequisite) << rows[i].name;
  }
  // Names match exactly: other case, a trailing blank, a hyphen or a number finds no step.
  for (const char* other : {"", "Internet", "internet ", "dravik-api", "11"}) {
    EXPECT_FALSE(check_item_from_json_name(other)) << other;
  }
}

}  // namespace
}  // namespace dravik_sistem_kontrol::engine
