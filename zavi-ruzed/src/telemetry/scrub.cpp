// The text scrubber shared by crash reports, the crash hook and the support
// bundle, the text clip, and the before-send hook.
#include <string>

#include "report/redact.h"
#include "telemetry/crash_event.h"
#include "telemetry/telemetry.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::telemetry {

namespace {

using dravik_sistem_kontrol::report::Pattern;

// What stands in for text the engine could not finish scanning.
constexpr std::string_view kUnscanned = "<gizli>";

// Needs its own pattern: the longest digit run in a UUID is 12, too short for the long-hex rule.
// Each pattern is built once, on first use.
const Pattern& uuid_pattern() {
  static const Pattern p(R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)");
  return p;
}
// One pair plus at least seven more, so eight separated pairs match and six do not.
const Pattern& hex_groups_pattern() {
  static const Pattern p(R"((?i)\b[0-9a-f]{2}(?:[: -][0-9a-f]{2}){7,}\b)");
  return p;
}
// Without word boundaries, so a run of 16 or more digits is also caught inside a longer word.
const Pattern& long_hex_pattern() {
  static const Pattern p(R"((?i)[0-9a-f]{16,})");
  return p;
}

}  // namespace

// UUIDs go first, so that each is replaced whole before report_redact can alter a part of it.
std::string scrub_telemetry_text(std::string_view text) {
  std::string s = uuid_pattern().replace_all_template(text, "<uuid>", kUnscanned);
  s = dravik_sistem_kontrol::report::report_redact(s);
  s = hex_groups_pattern().replace_all_template(s, "<hex>", kUnscanned);
  return long_hex_pattern().replace_all_template(s, "<hex>", kUnscanned);
}

// Counts code points, not bytes: 200 pass whole, 201 become 200 plus the ellipsis. Both paths
// return valid UTF-8.
std::string clip_text(std::string_view text) {
  std::u32string chars = dravik_qes_core::util::utf8_decode_lossy(text);
  if (chars.size() <= 200) return dravik_qes_core::util::utf8_lossy(text);
  chars.resize(200);
  chars.push_back(U'\u2026');
  return dravik_qes_core::util::utf8_encode(chars);
}

// A text field newly added to CrashEvent is sent unscrubbed until it is handled here.
void scrub_crash_event(CrashEvent& event) {
  event.server_name.reset();
  event.user.reset();
  event.request.reset();
  event.tags.clear();
  event.extra.clear();
  // Only the name goes; the architecture stays in the report.
  if (auto it = event.contexts.find("device"); it != event.contexts.end() && it->second.is_object()) {
    it->second.erase("name");
  }
  if (event.message) event.message = scrub_telemetry_text(*event.message);
  for (CrashException& ex : event.exceptions) {
    ex.type = scrub_telemetry_text(ex.type);
    if (ex.value) ex.value = scrub_telemetry_text(*ex.value);
  }
  for (CrashBreadcrumb& b : event.breadcrumbs) {
    if (b.message) b.message = scrub_telemetry_text(*b.message);
  }
}

}  // namespace dravik_zozo_derez::telemetry
