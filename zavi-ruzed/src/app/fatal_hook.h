// The one place that turns an internal fatal error into a crash file, a log
// line, an audit record, an optional crash report and an exit code.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::app {

inline constexpr int kFatalExitCode = 101;

// What is known of one fatal error: its text payload (none when the payload is
// not text) and its source position "file:line:column" (none when unknown).
struct FatalInfo {
  std::optional<std::string> message;
  std::optional<std::string> location;
};

// Installs the crash hook in front of the current fatal handler (and
// std::set_terminate). Called once by the windowed start-up.
void install_crash_report_hook();

// True once install_crash_report_hook ran.
bool crash_report_hook_installed();

// The hook itself: crash file, log line, audit record, crash report (only with
// a running client, flushed before returning), then the previous handler,
// which writes the error to standard error. Returns normally.
void crash_report_hook(const FatalInfo& info);

// Reports an internal fatal error: runs the hook when installed, then ends the
// process with exit code 101. On a worker thread use fatal_error_on_worker.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

// Runs the hook for a fatal error on a worker thread without ending the
// process; the caller reports its job as failed.
void fatal_error_on_worker(std::string_view message,
                           std::source_location where = std::source_location::current());

}  // namespace dravik_zozo_derez::app
