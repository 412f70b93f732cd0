// Crash-report consent and the consent-gated crash-report client.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::telemetry {

class CrashReportClient;  // Sentry envelopes over libcurl, only with consent
struct CrashClientOptions;
struct CrashEvent;

// Managed state: the running client handle (none without consent) behind a mutex.
struct TelemetryState {
  std::mutex mutex;
  std::shared_ptr<CrashReportClient> client;
};

inline constexpr const char* kLogTarget = "dravik_zozo_derez::telemetry";
inline constexpr unsigned kCurrentNoticeVersion = 2;

// 0 never asked, 1 declined, 2 accepted; unreadable settings read as 0.
int read_telemetry_consent();

// Starts and binds the process-wide client for consent 2; none otherwise.
std::shared_ptr<CrashReportClient> init_telemetry(int consent);

// The same with explicit client settings (the endpoint among them).
std::shared_ptr<CrashReportClient> init_telemetry(int consent, const CrashClientOptions& options);

// The settings of the build: the configured endpoint, the release
// "dravik-zavi-ruzed@<version>", the server name and the scrubbing hook.
CrashClientOptions default_crash_client_options();

// The process-wide client while its handle is alive, else none.
std::shared_ptr<CrashReportClient> bound_crash_client();

// Scrubs identifiers, user names, e-mail addresses and long hex from a text.
std::string scrub_telemetry_text(std::string_view text);

// More than 200 characters: the first 200 followed by U+2026.
std::string clip_text(std::string_view text);

// The before-send hook: clears server name, user, request, tags, extra and the
// device name; scrubs the message, exception types and values and breadcrumbs.
void scrub_crash_event(CrashEvent& event);

// Sends "category: scrubbed message" at level error when a client is bound.
void report_telemetry_event(std::string_view category, std::string_view message);

}  // namespace dravik_zozo_derez::telemetry
