// The process-wide logger: its one-time installation and the entry points of log.h.
#include "logging/log.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "app_dirs/data_dir.h"
#include "logging/daily_file.h"
#include "logging/filter.h"
#include "logging/line_format.h"
#include "logging/logger.h"
#include "util/clock.h"

namespace dravik_qes_core::logging {
namespace {

// Set once and never freed: threads may log until the very end of the process.
std::atomic<const Logger*> g_logger{nullptr};
std::mutex g_install_mutex;

const Logger* installed() { return g_logger.load(std::memory_order_acquire); }

}  // namespace

void init_logging() {
  std::lock_guard lock(g_install_mutex);
  if (installed() != nullptr) return;
  try {
    Filter filter = Filter::from_env_value(std::getenv(kFilterEnv));
    const bool colour = colour_for_no_color(std::getenv("NO_COLOR"));
    std::unique_ptr<DailyLogFile> file;
    if (auto dir = log_dir()) {
      // The data folder gets its private mode when the log is the first to create it.
      (void)app_dirs::ensure_data_dir(dir->parent_path());
      auto opened = DailyLogFile::open(*dir, [] { return util::utc_date_today(); });
      if (opened) file = std::move(*opened);
    }
    g_logger.store(new Logger(std::move(filter), colour, STDERR_FILENO, std::move(file)), std::memory_order_release);
  } catch (...) {
    // Without memory for the logger the process runs without one, as a child mode does.
  }
}

bool logging_installed() { return installed() != nullptr; }

bool enabled(Level level, std::string_view target) {
  const Logger* logger = installed();
  return logger != nullptr && logger->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const Logger* logger = installed();
  if (logger == nullptr) return;
  logger->emit(level, target, message, std::span<const Field>(fields.begin(), fields.size()),
               std::chrono::system_clock::now());
}

std::optional<std::filesystem::path> log_dir() {
  auto data = app_dirs::data_dir();
  if (!data) return std::nullopt;
  return *data / "logs";
}

}  // namespace dravik_qes_core::logging
