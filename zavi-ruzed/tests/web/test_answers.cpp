/*
 * Keeps two mutex-guarded stores for a test bridge and the JSON helpers that feed them. A recorded
 * answer is checked, waits in a queue of its command and leaves in the order it came; a logged
 * call is parsed, masked and kept as a JSON object until the log is copied out. One parsing helper
 * serves both the log and the channel lookup, so they treat unreadable arguments alike. Parsing
 * and masking happen before the lock is taken.
 */
#include "test_answers.h"

#include <set>
#include <variant>

#include "ipc/channel.h"
#include "json/strict.h"

namespace dravik_test_bridge {
namespace {

constexpr const char* kMask = "***";

// Whatever sits under "pin" is replaced whole, even an object or a number, so there is no descent
// into it: {"a":[{"pin":12}]} becomes {"a":[{"pin":"***"}]}.
void mask_in_place(Value& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "pin") {
        it.value() = kMask;
      } else {
        mask_in_place(it.value());
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) mask_in_place(e);
  }
}

// sign_pdf outcomes a software token cannot produce: the card's last try, a low or unknown count, a locked card.
bool card_only_outcome(const Value& result) {
  static const std::set<std::string> kStatuses = {"pin_incorrect", "final_try_confirm_required", "token_locked"};
  if (!result.is_object() || !result.contains("status") || !result["status"].is_string()) return false;
  return kStatuses.contains(result["status"].get<std::string>());
}

// Empty text counts as {}, so a call without arguments still parses. Byte payloads and text the
// strict parser refuses both give nullopt.
std::optional<Value> parsed(const dravik_zozo_derez::ipc::Payload& args) {
  const auto* text = std::get_if<dravik_zozo_derez::ipc::ArgsText>(&args);
  if (!text) return std::nullopt;
  auto v = dravik_qes_core::json::parse_strict(text->text().empty() ? "{}" : text->text());
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

Value masked_arguments(const Value& args) {
  Value copy = args;
  mask_in_place(copy);
  return copy;
}

std::optional<std::string> RecordedAnswers::record(const Value& spec, bool command_has_body) {
  if (!spec.is_object() || !spec.contains("command") || !spec["command"].is_string()) return "no command";
  const std::string command = spec["command"].get<std::string>();
  RecordedAnswer a;
  // "reject" wins when both keys are present; with neither, the answer succeeds with null.
  if (spec.contains("reject")) {
    a.ok = false;
    a.value = spec["reject"];
  } else {
    a.value = spec.contains("result") ? spec["result"] : Value(nullptr);
  }
  if (spec.contains("channel") && spec["channel"].is_array())
    for (const auto& m : spec["channel"]) a.channel.push_back(m);
  if (spec.contains("events") && spec["events"].is_array())
    for (const auto& e : spec["events"])
      if (e.is_object() && e.contains("event") && e["event"].is_string())
        a.events.emplace_back(e["event"].get<std::string>(), e.contains("payload") ? e["payload"] : Value(nullptr));
  // A negative or fractional delay is ignored and leaves the default of zero.
  if (spec.contains("delay_ms") && spec["delay_ms"].is_number_unsigned())
    a.delay = std::chrono::milliseconds(spec["delay_ms"].get<std::uint64_t>());
  a.repeat = spec.contains("repeat") && spec["repeat"].is_boolean() && spec["repeat"].get<bool>();

  // A page test that shows how the page draws a given answer of a command with a body says so with
  // "page_only": it tests the page, not the command, whose own tests run the real one.
  const bool page_only = spec.contains("page_only") && spec["page_only"].is_boolean() && spec["page_only"].get<bool>();
  if (command_has_body && !page_only) {
    // A repeating answer or a rejection does not qualify: sign_pdf with result
    // {"status":"token_locked"} is accepted, and the same spec with "repeat": true is refused.
    const bool exception = command == "sign_pdf" && a.ok && !a.repeat && card_only_outcome(a.value);
    if (!exception) return command + " has a body: test the real command";
  }
  std::lock_guard lock(mutex_);
  // Checked under the same lock as the push, so two threads cannot both find the queue empty. It
  // also binds "page_only" answers. The empty queue that operator[] may create is harmless, since
  // take treats it as no answer.
  if (command == "sign_pdf" && !answers_[command].empty()) return "one recorded sign_pdf answer at a time";
  answers_[command].push_back(std::move(a));
  return std::nullopt;
}

std::optional<RecordedAnswer> RecordedAnswers::take(const std::string& command) {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(command);
  if (it == answers_.end() || it->second.empty()) return std::nullopt;
  // Copied, not moved, because a repeating answer stays at the front. It hides whatever is queued
  // behind it until clear.
  RecordedAnswer a = it->second.front();
  if (!a.repeat) it->second.pop_front();
  return a;
}

void RecordedAnswers::clear() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

void CallLog::add(const std::string& command, const dravik_zozo_derez::ipc::Payload& args) {
  Value entry = Value::object();
  entry["command"] = command;
  if (std::holds_alternative<dravik_zozo_derez::ipc::ArgsBytes>(args)) {
    // Only the size of a byte payload is logged, not its content.
    entry["bytes"] = std::get<dravik_zozo_derez::ipc::ArgsBytes>(args).bytes.size();
  } else if (auto v = parsed(args)) {
    entry["args"] = masked_arguments(*v);
  } else {
    entry["args"] = "(unreadable)";
  }
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(entry));
}

Value CallLog::list() {
  std::lock_guard lock(mutex_);
  // Starting from an array makes an empty log read as [] and not null.
  Value out = Value::array();
  for (const auto& c : calls_) out.push_back(c);
  return out;
}

void CallLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<std::uint64_t> channel_of(const dravik_zozo_derez::ipc::Payload& args) {
  auto v = parsed(args);
  if (!v || !v->is_object()) return std::nullopt;
  // Only top-level strings are tried, and the first that parses as a channel reference wins.
  for (const auto& [key, value] : v->items()) {
    if (!value.is_string()) continue;
    if (auto id = dravik_zozo_derez::ipc::parse_channel_ref(value.get<std::string>())) return id;
  }
  return std::nullopt;
}

}  // namespace dravik_test_bridge
