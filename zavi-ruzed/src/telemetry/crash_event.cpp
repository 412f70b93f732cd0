// The Sentry event object.
#include "telemetry/crash_event.h"

#include "util/utf8.h"

namespace dravik_zozo_derez::telemetry {

namespace {
using dravik_qes_core::json::Value;
// JSON text must be valid UTF-8, so names and texts from outside pass through here before they
// enter the tree.
std::string clean(const std::string& s) { return dravik_qes_core::util::utf8_lossy(s); }
}  // namespace

std::string_view crash_level_word(CrashLevel level) {
  switch (level) {
    case CrashLevel::Fatal:
      return "fatal";
    case CrashLevel::Error:
      return "error";
    case CrashLevel::Warning:
      return "warning";
    case CrashLevel::Info:
      return "info";
    case CrashLevel::Debug:
      // Debug shares the return after the switch, which also gives values outside the enumeration
      // a valid word.
      break;
  }
  return "debug";
}

// Event id and timestamp go in as they are, in the forms CrashEvent prescribes. User, request and
// the context values are already JSON and are copied without cleaning their strings.
Value crash_event_json(const CrashEvent& e) {
  Value v = Value::object();
  v["event_id"] = e.event_id;
  v["timestamp"] = e.timestamp;
  v["platform"] = "native";
  v["level"] = std::string(crash_level_word(e.level));
  if (e.message) v["message"] = Value{{"formatted", clean(*e.message)}};
  if (e.release) v["release"] = clean(*e.release);
  if (e.server_name) v["server_name"] = clean(*e.server_name);
  if (e.user) v["user"] = *e.user;
  if (e.request) v["request"] = *e.request;
  if (!e.tags.empty()) {
    Value t = Value::object();
    // Names that differ only in invalid bytes can become equal after cleaning; the later one in
    // map order then replaces the earlier.
    for (const auto& [k, val] : e.tags) t[clean(k)] = clean(val);
    v["tags"] = std::move(t);
  }
  if (!e.extra.empty()) {
    Value x = Value::object();
    for (const auto& [k, val] : e.extra) x[clean(k)] = clean(val);
    v["extra"] = std::move(x);
  }
  if (!e.contexts.empty()) {
    Value c = Value::object();
    for (const auto& [k, val] : e.contexts) c[clean(k)] = val;
    v["contexts"] = std::move(c);
  }
  if (!e.exceptions.empty()) {
    Value list = Value::array();
    for (const CrashException& ex : e.exceptions) {
      Value item = Value::object();
      item["type"] = clean(ex.type);
      // The type is written even when empty, while a missing value leaves its key out.
      if (ex.value) item["value"] = clean(*ex.value);
      list.push_back(std::move(item));
    }
    v["exception"] = Value{{"values", std::move(list)}};
  }
  if (!e.breadcrumbs.empty()) {
    Value list = Value::array();
    for (const CrashBreadcrumb& b : e.breadcrumbs) {
      // A breadcrumb with neither field still adds an empty object, so the list keeps its length
      // and order.
      Value item = Value::object();
      if (b.category) item["category"] = clean(*b.category);
      if (b.message) item["message"] = clean(*b.message);
      list.push_back(std::move(item));
    }
    v["breadcrumbs"] = Value{{"values", std::move(list)}};
  }
  return v;
}

}  // namespace dravik_zozo_derez::telemetry
