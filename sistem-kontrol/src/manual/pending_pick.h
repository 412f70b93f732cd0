// PendingManualPick: the module file the user chose by hand, waiting for its trial.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace dravik_sistem_kontrol::manual {

class PendingManualPick {
 public:
  void clear() {
    std::lock_guard lock(mutex_);
    path_.reset();
  }
  void set(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }
  // The pick, leaving none behind: a pick serves one trial.
  std::optional<std::filesystem::path> take() {
    std::lock_guard lock(mutex_);
    std::optional<std::filesystem::path> out = std::move(path_);
    path_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

}  // namespace dravik_sistem_kontrol::manual
