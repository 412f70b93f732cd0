// The crash-report context of the process: tags that later reports carry.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::telemetry {

// Sets one tag on the current crash-report context; every later report carries
// it (a later value for the same name replaces the earlier one). Callers pass
// fixed codes, never user data. Never fails.
void crash_report_tag(std::string_view name, std::string_view value);

// The tags set so far.
std::map<std::string, std::string> crash_context_tags();

}  // namespace dravik_zozo_derez::telemetry
