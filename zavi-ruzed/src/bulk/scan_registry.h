// The process-wide record of documents scanned for signing: per path, the SHA-256 of the bytes seen and whether they may be signed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::bulk {

struct BulkScanRecord {
  std::array<std::uint8_t, 32> sha256{};
  bool signable = false;
  bool operator==(const BulkScanRecord&) const = default;
};

// Paths are compared component by component: only "/" separates, repeated
// separators and "." components (but a leading one of a relative path) do not
// matter, bytes and letter case do, and an absolute path never equals a
// relative one.
class BulkScanRegistry {
 public:
  static BulkScanRegistry& global();

  // Empties the record (the start of every bulk scan).
  void clear();
  // Inserts or replaces the record of one path.
  void insert(std::string_view path, BulkScanRecord record);
  std::optional<BulkScanRecord> find(std::string_view path) const;

  // The key under which a path is recorded.
  static std::string path_key(std::string_view path);

 private:
  mutable std::mutex mutex_;
  std::optional<std::map<std::string, BulkScanRecord>> records_;  // absent until the first insertion
};

}  // namespace dravik_zozo_derez::bulk
