// The crash hook, the fatal-error entry points and the terminate handler.
#include "app/fatal_hook.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/crash_file.h"
#include "app_dirs/data_dir.h"
#include "audit/audit_log.h"
#include "logging/log.h"
#include "platform/stack_trace.h"
#include "services/app_version.h"
#include "telemetry/crash_client.h"
#include "telemetry/telemetry.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::app {

namespace {

std::atomic<bool> g_installed{false};
thread_local bool t_in_hook = false;

// How long the hook waits for its crash report to leave before the process ends.
constexpr std::chrono::milliseconds kReportFlushTimeout{2000};

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
         std::to_string(where.column());
}

// The first 200 characters, then "..." when there were more.
std::string cut_200(const std::string& text) {
  std::u32string chars = dravik_qes_core::util::utf8_decode_lossy(text);
  if (chars.size() <= 200) return dravik_qes_core::util::utf8_lossy(text);
  chars.resize(200);
  return dravik_qes_core::util::utf8_encode(chars) + "...";
}

// The handler in place before the hook: the error on standard error.
void default_fatal_handler(const FatalInfo& info) {
  std::string line = "dravik-zavi-ruzed: fatal error at " + info.location.value_or("<unknown location>") + ": " +
                     info.message.value_or("<non-string panic payload>") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void append_audit(const CrashFacts& facts, const FatalInfo& info, const std::string& file_name) {
  auto dir = dravik_qes_core::app_dirs::data_dir();
  if (!dir) return;
  (void)dravik_qes_core::app_dirs::ensure_data_dir(*dir);
  auto log = dravik_qes_core::audit::audit_log_open(*dir);
  if (!log) return;
  dravik_qes_core::audit::AuditRecord record;
  record.ts = facts.timestamp;
  record.action = dravik_qes_core::audit::AuditAction::HelperStopped;
  record.success = false;
  record.error = cut_200(info.location ? "PANIC: " + facts.message + " @ " + facts.location
                                       : "PANIC: " + facts.message);
  record.file = file_name;
  (void)dravik_qes_core::audit::audit_append(*log, record);
}

void send_report(const FatalInfo& info) {
  auto client = telemetry::bound_crash_client();
  if (!client) return;
  std::string message = telemetry::clip_text(
      telemetry::scrub_telemetry_text(info.message.value_or("<non-string panic payload>")));
  std::string location = telemetry::clip_text(
      telemetry::scrub_telemetry_text(info.location.value_or("<unknown location>")));
  client->capture_message("panic at " + location + ": " + message, telemetry::CrashLevel::Fatal);
  // The thread's work, and often the process, ends right after the hook.
  client->flush(kReportFlushTimeout);
}

std::optional<std::string> current_exception_text() {
  std::exception_ptr current = std::current_exception();
  if (!current) return std::string("std::terminate called without an active exception");
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

[[noreturn]] void on_terminate() {
  FatalInfo info;
  info.message = current_exception_text();
  if (g_installed.load()) {
    crash_report_hook(info);
  } else {
    default_fatal_handler(info);
  }
  std::fflush(nullptr);
  std::_Exit(kFatalExitCode);
}

}  // namespace

void install_crash_report_hook() {
  bool expected = false;
  if (!g_installed.compare_exchange_strong(expected, true)) return;
  // The standard library's own terminate handler would abort with a core
  // dump; an uncaught exception ends like every fatal error instead: hook,
  // message on standard error, exit code 101.
  std::set_terminate(on_terminate);
}

bool crash_report_hook_installed() { return g_installed.load(); }

void crash_report_hook(const FatalInfo& info) {
  if (t_in_hook) {
    // A fatal error inside the hook itself: only the previous handler.
    default_fatal_handler(info);
    return;
  }
  t_in_hook = true;

  // 1. The facts.
  CrashFacts facts;
  facts.timestamp = dravik_qes_core::util::rfc3339_now();
  facts.message = info.message.value_or(kUnknownPayloadText);
  facts.location = info.location.value_or(kUnknownLocationText);
  facts.backtrace = dravik_platform::capture_stack_trace();
  facts.version = app_version_or_unknown();
  const std::string file_name = crash_file_name(facts.timestamp);

  // 2. The crash file; every failure is dropped.
  try {
    if (auto folder = dravik_qes_core::logging::log_dir()) {
      (void)write_crash_file(*folder, file_name, crash_file_content(facts));
    }
  } catch (...) {
  }

  // 3. The log line, naming the file even when it could not be written.
  try {
    dravik_qes_core::logging::error("dravik_zozo_derez", "PANIC: {} @ {} (rapor: {})", facts.message,
                                    facts.location, file_name);
  } catch (...) {
  }

  // 4. The audit record.
  try {
    append_audit(facts, info, file_name);
  } catch (...) {
  }

  // 5. The crash report, only while a client runs.
  try {
    send_report(info);
  } catch (...) {
  }

  // 6. The previous handler.
  default_fatal_handler(info);
  t_in_hook = false;
}

void fatal_error(std::string_view message, std::source_location where) {
  FatalInfo info{std::string(message), location_text(where)};
  if (g_installed.load()) {
    crash_report_hook(info);
  } else {
    default_fatal_handler(info);
  }
  std::fflush(nullptr);
  std::_Exit(kFatalExitCode);
}

void fatal_error_on_worker(std::string_view message, std::source_location where) {
  FatalInfo info{std::string(message), location_text(where)};
  if (g_installed.load()) {
    crash_report_hook(info);
  } else {
    default_fatal_handler(info);
  }
}

}  // namespace dravik_zozo_derez::app
