// The crash-report client: builds events, runs them through the before-send
// hook and sends them as Sentry envelopes from a background thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "telemetry/crash_event.h"
#include "telemetry/dsn.h"

namespace dravik_zozo_derez::telemetry {

struct CrashClientOptions {
  std::string dsn;
  std::string release;
  std::string server_name;
  std::chrono::milliseconds shutdown_timeout{2000};
  // Applied to every event before it is queued; never drops an event.
  std::function<void(CrashEvent&)> before_send;
};

class CrashReportClient {
 public:
  explicit CrashReportClient(CrashClientOptions options);
  // Flushes pending events within the shutdown time-out, then stops.
  ~CrashReportClient();
  CrashReportClient(const CrashReportClient&) = delete;
  CrashReportClient& operator=(const CrashReportClient&) = delete;

  // False when the DSN could not be read: such a client sends nothing.
  bool enabled() const { return dsn_.has_value(); }

  // Captures a message event at the given level.
  void capture_message(std::string_view text, CrashLevel level);

  // Waits until every queued event has been handled (sent, refused or
  // dropped) or the time-out has passed; true when the queue is empty.
  bool flush(std::chrono::milliseconds timeout);

  // The event as it would be sent (hook applied), for callers that need it.
  CrashEvent make_message_event(std::string_view text, CrashLevel level) const;

 private:
  void enqueue(CrashEvent event);
  void run();
  void send(const std::string& body);

  CrashClientOptions options_;
  std::optional<Dsn> dsn_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;  // serialised envelopes
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> abort_{false};  // ends a request in flight at shutdown
  std::chrono::steady_clock::time_point disabled_until_{};
  std::thread worker_;
};

// The Sentry envelope of one event: envelope header, item header, payload.
std::string build_envelope(const CrashEvent& event, const Dsn& dsn, std::string_view sent_at);

}  // namespace dravik_zozo_derez::telemetry
