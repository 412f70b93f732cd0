// A window-shell host for tests: records deliveries and window requests and
// lets a test wait for answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/host.h"
#include "json/strict.h"

namespace dravik_test {

class FakeHost : public dravik_zozo_derez::ipc::Host {
 public:
  struct Delivery {
    std::string label;
    std::string message;
  };

  void deliver(const std::string& webview_label, std::string message) override;
  void show_window(const std::string& label) override { record("show " + label); }
  void focus_window(const std::string& label) override { record("focus " + label); }
  void close_window(const std::string& label) override {
    record("close " + label);
    destroy(label);
  }
  bool request_exit(int code) override {
    record("exit " + std::to_string(code));
    return true;
  }
  void request_restart() override { record("restart"); }
  // Runs at once on the caller's thread, but one at a time, as a real event loop would run them.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(loop_);
    fn();
  }
  void open_file_dialog(const std::string& parent, dravik_zozo_derez::ipc::FileDialogOptions options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    std::optional<std::vector<std::string>> answer;
    bool drop = false;
    {
      std::lock_guard lock(mutex_);
      open_dialogs.push_back({parent, options});
      answer = open_answer;
      drop = open_drops;
    }
    if (!drop) done(answer);
  }
  void save_file_dialog(const std::string& parent, dravik_zozo_derez::ipc::FileDialogOptions options,
                        std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> answer;
    bool drop = false;
    {
      std::lock_guard lock(mutex_);
      save_dialogs.push_back({parent, options});
      answer = save_answer;
      drop = save_drops;
    }
    if (!drop) done(answer);
  }
  void message_dialog(const std::string&, dravik_zozo_derez::ipc::MessageKind, std::string, std::string,
                      std::function<void()> done) override {
    done();
  }
  void confirm_dialog(const std::string& parent, std::string title, std::string text,
                      dravik_zozo_derez::ipc::ConfirmLabels labels, std::function<void(bool)> done) override {
    ConfirmReply reply;
    {
      std::lock_guard lock(mutex_);
      confirm_dialogs.push_back({parent, std::move(title), std::move(text), std::move(labels)});
      reply = confirm_reply;
    }
    if (reply != ConfirmReply::Drop) done(reply == ConfirmReply::Confirm);
  }

  // Scripted open dialogs: the paths every open dialog answers (none: the user cancels), or no
  // answer at all (the callback is dropped), and what each one was asked with.
  struct OpenDialog {
    std::string parent;
    dravik_zozo_derez::ipc::FileDialogOptions options;
  };
  std::optional<std::vector<std::string>> open_answer;
  bool open_drops = false;
  std::vector<OpenDialog> open_dialogs;

  // Scripted confirmations: every one is declined unless told otherwise.
  enum class ConfirmReply { Decline, Confirm, Drop };
  struct ConfirmDialog {
    std::string parent;
    std::string title;
    std::string text;
    dravik_zozo_derez::ipc::ConfirmLabels labels;
  };
  ConfirmReply confirm_reply = ConfirmReply::Decline;
  std::vector<ConfirmDialog> confirm_dialogs;

  // Scripted save dialogs: the path every save dialog answers (none: the user
  // cancels), or no answer at all (the callback is dropped), and what each one was asked with.
  struct SaveDialog {
    std::string parent;
    dravik_zozo_derez::ipc::FileDialogOptions options;
  };
  std::optional<std::string> save_answer;
  bool save_drops = false;
  std::vector<SaveDialog> save_dialogs;

  // Run-time windows: built ones are kept by label with their state; destroying one runs its handler once.
  struct FakeWindow {
    dravik_zozo_derez::ipc::WindowBuild spec;
    bool minimised = false;
    bool visible = true;
    bool focused = true;
    std::function<void()> on_destroyed;
  };
  bool has_window(const std::string& label) override;
  bool build_window(const dravik_zozo_derez::ipc::WindowBuild& spec) override;
  void bring_forward(const std::string& label) override;
  std::optional<dravik_zozo_derez::ipc::MonitorWorkArea> primary_monitor() override;
  bool on_window_destroyed(const std::string& label, std::function<void()> handler) override;
  // What the user does to a window: none of these but destroy() runs a handler.
  void minimise(const std::string& label);
  void hide(const std::string& label);
  void destroy(const std::string& label);
  std::optional<FakeWindow> window(const std::string& label) const;
  std::size_t builds() const;
  // The monitor that primary_monitor() reports, and whether builds fail.
  std::optional<dravik_zozo_derez::ipc::MonitorWorkArea> monitor =
      dravik_zozo_derez::ipc::MonitorWorkArea{1040, 1};
  bool builds_fail = false;

  std::vector<Delivery> deliveries() const;
  std::vector<std::string> requests() const;
  void clear();

  // The answer to call `id`, waiting up to `timeout`: {"ok": bool, "value": ...}.
  std::optional<dravik_qes_core::json::Value> wait_answer(std::uint64_t id,
                                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every delivered message of one kind ("response", "event", "channel") to a label.
  std::vector<dravik_qes_core::json::Value> messages(const std::string& label, const std::string& kind) const;

 private:
  void record(std::string what);
  mutable std::mutex mutex_;
  std::recursive_mutex loop_;  // posted functions may post again
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::vector<std::string> requests_;
  std::map<std::string, FakeWindow> windows_;
  std::size_t builds_ = 0;
};

}  // namespace dravik_test
