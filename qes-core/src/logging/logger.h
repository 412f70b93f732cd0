// One logger instance: the filter and its two outputs, standard error and the daily file.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "logging/daily_file.h"
#include "logging/filter.h"
#include "logging/log.h"

namespace dravik_qes_core::logging {

class Logger {
 public:
  // `stderr_fd` receives every admitted line (coloured when `colour`); `file`
  // may be null when the process runs without file output.
  Logger(Filter filter, bool colour, int stderr_fd, std::unique_ptr<DailyLogFile> file);

  bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }

  // Writes an admitted event as one line to both outputs. A failed file write
  // is reported on standard error and its line dropped; nothing is thrown.
  void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
            std::chrono::system_clock::time_point when) const noexcept;

  const Filter& filter() const { return filter_; }
  bool colour() const { return colour_; }
  const DailyLogFile* file() const { return file_.get(); }

 private:
  // A missing or closed standard error counts as success; other failures are ignored.
  void write_stderr(std::string_view text) const noexcept;

  const Filter filter_;
  const bool colour_;
  const int stderr_fd_;
  const std::unique_ptr<DailyLogFile> file_;
  mutable std::mutex stderr_mu_;  // keeps lines of different threads apart after a partial write
};

}  // namespace dravik_qes_core::logging
