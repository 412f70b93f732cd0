#include "bulk/scan_registry.h"

namespace dravik_zozo_derez::bulk {

BulkScanRegistry& BulkScanRegistry::global() {
  static BulkScanRegistry registry;
  return registry;
}

std::string BulkScanRegistry::path_key(std::string_view path) {
  std::string key = path.starts_with('/') ? "/" : "";
  std::size_t at = 0;
  bool first = true;
  while (at <= path.size()) {
    std::size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    if (next > at) {
      if (!first) key.push_back('/');
      key.append(path.substr(at, next - at));
      first = false;
    }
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
