// The files the program was started with, handed to the main page once: the page sees each by its display
// form, and the core keeps the real path for the open.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::commands {

class StartupFiles {
 public:
  explicit StartupFiles(std::vector<std::string> paths);

  // The page's one answer: [{"path", "name", "kind"}] with "kind" "pdf" (the signing screen) or "verify" (the
  // verification screen), in the order of the command line; every later call answers an empty list.
  dravik_qes_core::json::Value take();

  // The real path behind a display form that `take` handed out; any other path as it came.
  std::optional<std::string> resolve(std::optional<std::string> path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  bool taken_ = false;
};

}  // namespace dravik_zozo_derez::commands
