/*
 * Carries an admitted event to standard error and then to the daily file, with the time formatted
 * once so that both lines show the same moment. A failed file write is reported through the same
 * locked standard error path.
 */
#include "logging/logger.h"

#include <string>
#include <utility>

#include "logging/fd_write.h"
#include "logging/line_format.h"
#include "util/clock.h"

namespace dravik_qes_core::logging {

Logger::Logger(Filter filter, bool colour, int stderr_fd, std::unique_ptr<DailyLogFile> file)
    : filter_(std::move(filter)), colour_(colour), stderr_fd_(stderr_fd), file_(std::move(file)) {}

void Logger::write_stderr(std::string_view text) const noexcept {
  std::lock_guard lock(stderr_mu_);
  (void)write_all(stderr_fd_, text);
}

void Logger::emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
                  std::chrono::system_clock::time_point when) const noexcept {
  // The function is noexcept, so an exception leaving this block would end the process.
  try {
    if (!filter_.enabled(level, target)) return;
    const std::string time_text = util::utc_micros(when);
    // Needed even with colour on, because the file gets the line without escape sequences.
    const std::string plain = format_line(time_text, level, message, fields, false);
    if (colour_) {
      write_stderr(format_line(time_text, level, message, fields, true));
    } else {
      write_stderr(plain);
    }
    if (file_) {
      if (auto written = file_->write_line(plain); !written) {
        write_stderr("logging: could not write a line to the log file: " + written.error() + "\n");
      }
    }
  } catch (...) {
    // Logging never stops the program; an event that cannot even be formatted is lost.
  }
}

}  // namespace dravik_qes_core::logging
