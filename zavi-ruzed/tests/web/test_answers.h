// What the loopback test bridge does beside the real dispatcher: it logs every
// command call with its arguments (a `pin` member never reaches the log), and
// it answers calls of commands that have no body in this program yet from
// answers a test recorded. A command with a body is refused for recording, so
// a test moves to the real command as soon as its body lands; the one
// exception is a single sign_pdf answer for what a software token cannot
// report (last try, low count, unknown tries, locked card).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/call.h"

namespace dravik_test_bridge {

using Value = dravik_zozo_derez::ipc::Value;

// A copy of a call's arguments with the value of every `pin` member (at any
// depth) replaced by a mask, so that a test can read what was sent.
Value masked_arguments(const Value& args);

struct RecordedAnswer {
  bool ok = true;
  Value value;                  // the result, or the rejection value
  std::vector<Value> channel;   // messages sent on the call's progress channel first
  std::vector<std::pair<std::string, Value>> events;  // events emitted before the answer
  std::chrono::milliseconds delay{0};
  bool repeat = false;          // stays for every later call
};

class RecordedAnswers {
 public:
  // Reads {"command", "result" | "reject", "channel", "events", "delay_ms",
  // "repeat"}. Answers the refusal text when the answer may not be recorded.
  std::optional<std::string> record(const Value& spec, bool command_has_body);
  std::optional<RecordedAnswer> take(const std::string& command);
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<RecordedAnswer>> answers_;
};

class CallLog {
 public:
  void add(const std::string& command, const dravik_zozo_derez::ipc::Payload& args);
  Value list();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<Value> calls_;
};

// The channel id that a call's arguments name ("__CHANNEL__:<id>" at the top level), if any.
std::optional<std::uint64_t> channel_of(const dravik_zozo_derez::ipc::Payload& args);

}  // namespace dravik_test_bridge
