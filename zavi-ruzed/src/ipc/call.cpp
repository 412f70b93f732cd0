/*
 * Carries the argument text of a page call and delivers its single answer. Copies of a Responder
 * share one State, whose atomic `done` lets the first answer through and whose destructor answers
 * when nobody did. Both ways build their JSON with response_message and hand it to the Host.
 */
#include "ipc/call.h"

#include <atomic>

#include "ipc/host.h"
#include "ipc/wipe.h"
#include "json/write.h"

namespace dravik_zozo_derez::ipc {

ArgsText::ArgsText(ArgsText&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }

ArgsText& ArgsText::operator=(ArgsText&& other) noexcept {
  // Without this test a self-move would wipe the text it is meant to keep.
  if (this != &other) {
    // The old text is zeroed before the move can free or reuse its buffer.
    wipe(text_);
    text_ = std::move(other.text_);
    other.text_.clear();
  }
  return *this;
}

ArgsText::~ArgsText() { wipe(text_); }

struct Responder::State {
  Host* host = nullptr;
  std::string webview_label;
  std::uint64_t call_id = 0;
  std::string command;
  std::atomic<bool> done{false};
  std::atomic<bool> silent{false};

  bool answer(bool ok, const Value& value) {
    // The exchange picks one winner: if two threads answer together, one reads false and delivers,
    // the other reads true and returns.
    if (done.exchange(true)) return false;
    if (host) host->deliver(webview_label, response_message(call_id, ok, value));
    return true;
  }

  ~State() {
    // `silent` stops only this closing answer; an explicit resolve or reject still goes out.
    if (!done.load() && !silent.load()) {
      answer(false, Value("ipc: command " + command + " ended without an answer"));
    }
  }
};

Responder::Responder(Host* host, std::string webview_label, std::uint64_t call_id, std::string command)
    : state_(std::make_shared<State>()) {
  state_->host = host;
  state_->webview_label = std::move(webview_label);
  state_->call_id = call_id;
  state_->command = std::move(command);
}

// A default-constructed Responder has no state and reports false.
bool Responder::resolve(const Value& value) const { return state_ && state_->answer(true, value); }
bool Responder::reject(const Value& value) const { return state_ && state_->answer(false, value); }
bool Responder::answered() const { return state_ && state_->done.load(); }
void Responder::release() const {
  if (state_) state_->silent.store(true);
}
void Responder::abandon() const {
  if (state_) state_->silent.store(true);
}

const std::string& Responder::command() const {
  static const std::string kEmpty;
  return state_ ? state_->command : kEmpty;
}

std::string response_message(std::uint64_t call_id, bool ok, const Value& value) {
  Value msg = Value::object();
  msg["kind"] = "response";
  msg["id"] = call_id;
  msg["ok"] = ok;
  msg["value"] = value;
  auto text = dravik_qes_core::json::dump_compact(msg);
  if (text) return std::move(*text);
  // A value that cannot be written (invalid UTF-8 in a body's text) still answers the call.
  Value fallback = Value::object();
  fallback["kind"] = "response";
  fallback["id"] = call_id;
  fallback["ok"] = false;
  fallback["value"] = "ipc: the answer could not be written as JSON";
  return dravik_qes_core::json::dump_compact(fallback).value_or("{}");
}

}  // namespace dravik_zozo_derez::ipc
