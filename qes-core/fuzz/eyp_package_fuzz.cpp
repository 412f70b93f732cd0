// Fuzz target: the e-Yazışma package reader over arbitrary archives. A package that reads gives a view that
// prints as strict JSON and reads back to the same value.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/strict.h"
#include "verify/eyp/reader.h"
#include "verify/eyp/view_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace e = dravik_qes_core::verify::eyp;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  e::EypRunBudget budget;
  auto package = e::verify_eyp_package(bytes, false, budget);
  if (!package) return 0;
  e::PackageSummary summary;
  summary.package = std::move(*package);
  const e::EypView view = e::eyp_view_of(summary);
  const std::string text = e::eyp_view_json(&view);
  if (!dravik_qes_core::json::parse_strict(text)) __builtin_trap();
  auto back = e::read_eyp_view_json(text);
  if (!back || !back->has_value() || (*back)->json != view.json) __builtin_trap();
  return 0;
}
