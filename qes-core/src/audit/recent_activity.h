// The last signing operations, read back from the audit log for the profile screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/strict.h"

namespace dravik_qes_core::audit {

struct RecentActivityItem {
  std::string ts;
  std::optional<std::string> file;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> pades_level;
};

json::Value recent_activity_item_json(const RecentActivityItem& item);

// Newest first, at most min(limit or 20, 100) items from audit.log of the data
// folder; lines that are not valid UTF-8 or JSON are skipped one by one.
std::vector<RecentActivityItem> profile_recent_activity(std::optional<std::uint32_t> limit);

// The same over a given data folder (tests, callers that already resolved it).
std::vector<RecentActivityItem> recent_activity_in(const std::filesystem::path& dir,
                                                   std::optional<std::uint32_t> limit);

}  // namespace dravik_qes_core::audit
