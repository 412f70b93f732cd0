// One crash-report event as the Sentry protocol knows it, and its JSON form.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::telemetry {

enum class CrashLevel { Fatal, Error, Warning, Info, Debug };

struct CrashException {
  std::string type;
  std::optional<std::string> value;
};

struct CrashBreadcrumb {
  std::optional<std::string> message;
  std::optional<std::string> category;
};

struct CrashEvent {
  std::string event_id;   // 32 lower-case hexadecimal digits
  std::string timestamp;  // RFC 3339 UTC
  CrashLevel level = CrashLevel::Error;
  std::optional<std::string> message;
  std::optional<std::string> release;
  std::optional<std::string> server_name;
  std::optional<dravik_qes_core::json::Value> user;
  std::optional<dravik_qes_core::json::Value> request;
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> extra;
  // Named contexts ("os", "device", ...), each an object.
  std::map<std::string, dravik_qes_core::json::Value> contexts;
  std::vector<CrashException> exceptions;
  std::vector<CrashBreadcrumb> breadcrumbs;
};

std::string_view crash_level_word(CrashLevel level);

// The event's JSON object; absent and empty parts are left out. Texts that are
// not valid UTF-8 are written with U+FFFD in place of each invalid sequence.
dravik_qes_core::json::Value crash_event_json(const CrashEvent& event);

}  // namespace dravik_zozo_derez::telemetry
