/*
 * Reads the audit log line by line to count recent certificate-gate overrides, and doubles quotes
 * for CSV text. The public count without arguments supplies the data folder and the clock to the
 * second overload, which can therefore be run with fixed values.
 */
#include "sign/local_records.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "app_dirs/data_dir.h"
#include "json/strict.h"
#include "util/clock.h"

namespace dravik_zozo_derez::sign {

namespace {

constexpr std::string_view kOverridePrefix = "CERT_GATE_OVERRIDE_";
// Seven days of 86400 seconds.
constexpr std::int64_t kWeekSeconds = 604800;

// A line counts when it is a JSON object with a string `error` carrying the prefix and a string
// `ts` that parses. A time exactly at the cutoff is still inside the week.
bool counts(std::string_view line, std::int64_t cutoff) {
  auto v = dravik_qes_core::json::parse_strict(line);
  if (!v || !v->is_object()) return false;
  auto error = v->find("error");
  if (error == v->end() || !error->is_string()) return false;
  if (!error->get_ref<const std::string&>().starts_with(kOverridePrefix)) return false;
  auto ts = v->find("ts");
  if (ts == v->end() || !ts->is_string()) return false;
  auto t = dravik_qes_core::util::parse_rfc3339(ts->get_ref<const std::string&>());
  if (!t) return false;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
  return seconds >= cutoff;
}

}  // namespace

std::uint32_t recent_gate_override_count() {
  return recent_gate_override_count(dravik_qes_core::app_dirs::data_dir(),
                                    static_cast<std::int64_t>(std::time(nullptr)));
}

std::uint32_t recent_gate_override_count(const std::optional<std::filesystem::path>& data_dir, std::int64_t now) {
  if (!data_dir) return 0;
  std::ifstream in(*data_dir / "audit.log", std::ios::binary);
  if (!in) return 0;
  // With now at 1000000 the cutoff is 395200, and a record stamped 395200 counts.
  const std::int64_t cutoff = now - kWeekSeconds;
  std::uint32_t count = 0;
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the carriage return of a CRLF line end, so it is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The count stops at the type's maximum instead of wrapping to zero.
    if (counts(line, cutoff) && count < UINT32_MAX) ++count;
  }
  return count;
}

// `a"b` becomes `a""b`. The enclosing quotes of the CSV field are left to the caller.
std::string csv_escape_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out;
}

}  // namespace dravik_zozo_derez::sign
