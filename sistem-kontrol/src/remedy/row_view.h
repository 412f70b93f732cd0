// The page row of one engine row: label, redacted texts, the whole remedy
// with its help link, and the tone of a passing timestamp row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/outcome.h"
#include "remedy/places.h"

namespace dravik_sistem_kontrol::remedy {

struct Remedy {
  std::string code;  // the code name
  std::string title;
  std::string body;
  std::vector<std::string> steps;
  std::string link;
  bool operator==(const Remedy&) const = default;
};

struct CheckRow {
  engine::CheckItemId id = engine::CheckItemId::Internet;
  std::string label;
  engine::StepStatus status = engine::StepStatus::Pass;
  std::string detail;
  std::optional<std::string> raw;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> from_previous_run;
  std::optional<Remedy> remedy;
  std::optional<std::string> tone;  // "info" only on a passing timestamp row
  bool operator==(const CheckRow&) const = default;
};

// Never fails; may run on any thread.
CheckRow check_row_view(const engine::StepOutcome& row, const ProductPlaces& places);

// One check_row_view per row, in the same order.
std::vector<CheckRow> check_rows_view(const std::vector<engine::StepOutcome>& rows, const ProductPlaces& places);

}  // namespace dravik_sistem_kontrol::remedy
