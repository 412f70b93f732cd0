#include "bulk/scan_registry.h"

namespace dravik_zozo_derez::bulk {

BulkScanRegistry& BulkScanRegistry::global() {
  static BulkScanRegistry registry;
  return registry;
}

std::string BulkScanRegistry::path_key(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::string key = absolute ? "/" : "";
  std::size_t at = 0;
  bool seen = false;      // a component was read
  bool appended = false;  // a component was written to the key
  while (at <= path.size()) {
    std::size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(at, next - at);
    // "." names the folder it stands in, so it is no component, except at the start of a relative path.
    const bool skipped = part.empty() || (part == "." && (absolute || seen));
    if (!skipped) {
      if (appended) key.push_back('/');
      key.append(part);
      appended = true;
    }
    if (!part.empty()) seen = true;
    at = next + 1;
  }
  return key;
}

void BulkScanRegistry::clear() {
  std::lock_guard lock(mutex_);
  records_.reset();
}

void BulkScanRegistry::insert(std::string_view path, BulkScanRecord record) {
  std::lock_guard lock(mutex_);
  if (!records_) records_.emplace();
  (*records_)[path_key(path)] = record;
}

std::optional<BulkScanRecord> BulkScanRegistry::find(std::string_view path) const {
  const std::string key = path_key(path);
  std::lock_guard lock(mutex_);
  if (!records_) return std::nullopt;
  auto it = records_->find(key);
  if (it == records_->end()) return std::nullopt;
  return it->second;
}

}  // namespace dravik_zozo_derez::bulk
