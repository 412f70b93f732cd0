/*
 * Keeps the report tags of the whole process in one mutex-guarded map, created on first use;
 * writers replace single tags, and readers get a copy that later changes do not touch.
 */
#include "telemetry/crash_context.h"

#include <mutex>

namespace dravik_zozo_derez::telemetry {

namespace {

struct Context {
  std::mutex mutex;
  std::map<std::string, std::string> tags;
};

Context& context() {
  static Context c;
  return c;
}

}  // namespace

void crash_report_tag(std::string_view name, std::string_view value) {
  auto& c = context();
  std::lock_guard lock(c.mutex);
  c.tags[std::string(name)] = std::string(value);
}

std::map<std::string, std::string> crash_context_tags() {
  auto& c = context();
  std::lock_guard lock(c.mutex);
  return c.tags;
}

}  // namespace dravik_zozo_derez::telemetry
