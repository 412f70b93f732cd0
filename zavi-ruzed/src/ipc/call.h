// One command call from a page: its name, its unread arguments, the calling web
// view and the one-shot responder that answers it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::ipc {

using Value = dravik_qes_core::json::Value;

class Host;

// The argument text exactly as the page sent it; parsed only when a command
// reads its arguments, and zeroed when it is released (PINs and passwords pass here).
class ArgsText {
 public:
  ArgsText() = default;
  explicit ArgsText(std::string text) : text_(std::move(text)) {}
  ArgsText(ArgsText&& other) noexcept;
  ArgsText& operator=(ArgsText&& other) noexcept;
  ArgsText(const ArgsText&) = delete;
  ArgsText& operator=(const ArgsText&) = delete;
  ~ArgsText();

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A raw byte body in place of JSON arguments.
struct ArgsBytes {
  std::vector<std::uint8_t> bytes;
};

using Payload = std::variant<ArgsText, ArgsBytes>;

struct WebviewRef {
  std::string window_label;
  std::string webview_label;
  Host* host = nullptr;
};

// Answers a page call exactly once. Copies share one call; the first answer
// wins and later ones are ignored. When the last copy goes without an answer
// (and the call was not given back with `release`), the page gets an internal
// error text, so that no promise in a page waits forever.
class Responder {
 public:
  Responder() = default;
  Responder(Host* host, std::string webview_label, std::uint64_t call_id, std::string command);

  bool resolve(const Value& value) const;
  bool reject(const Value& value) const;
  bool answered() const;
  // The call goes back unanswered to the window shell (unknown command).
  void release() const;
  // The call is never answered (the process ends first).
  void abandon() const;

  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Call {
  std::string command;
  Payload args;
  WebviewRef webview;
  Responder responder;
};

// The JSON text of an answer message for the page script.
std::string response_message(std::uint64_t call_id, bool ok, const Value& value);

}  // namespace dravik_zozo_derez::ipc
