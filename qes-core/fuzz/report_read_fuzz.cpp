// Fuzz target: the strict pull cursor and the report reader. The cursor accepts exactly what parse_strict
// accepts; a report that reads is written and read again to the same text, and its value form equals it.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/cursor.h"
#include "json/strict.h"
#include "verify/report_json.h"
#include "verify/report_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace j = dravik_qes_core::json;
  namespace v = dravik_qes_core::verify;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  j::Cursor cursor(text);
  auto held = cursor.hold();
  const bool cursor_ok = held && cursor.finish();
  auto strict = j::parse_strict(text);
  if (cursor_ok != strict.has_value()) __builtin_trap();
  if (cursor_ok && held->value != *strict) __builtin_trap();

  auto report = v::read_verify_report_text(text);
  if (!report) return 0;
  const std::string written = v::verify_report_text(*report);
  auto again = v::read_verify_report_text(written);
  if (!again || v::verify_report_text(*again) != written) __builtin_trap();
  if (nlohmann::json::parse(written) != v::verify_report_value(*report)) __builtin_trap();
  return 0;
}
