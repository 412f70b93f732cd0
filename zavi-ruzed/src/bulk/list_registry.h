// The bulk-signing list state: nothing, or the one open bulk list with its
// frozen marker, behind one mutex.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace dravik_zozo_derez::bulk {

struct OpenBulkList {
  std::string id;
  std::string owner;
  std::string created_at;
  std::string touched_at;
  std::optional<std::string> frozen;  // set while the list may not change
};

class BulkListRegistry {
 public:
  std::optional<OpenBulkList> open_list() const {
    std::lock_guard lock(mutex_);
    return open_;
  }
  void set_open_list(OpenBulkList list) {
    std::lock_guard lock(mutex_);
    open_ = std::move(list);
  }
  // Drops the open list and its frozen marker (sign-out).
  void drop_open_list() {
    std::lock_guard lock(mutex_);
    open_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<OpenBulkList> open_;
};

}  // namespace dravik_zozo_derez::bulk
