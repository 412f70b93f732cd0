// The command bridge's host over the GTK window shell.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/host.h"
#include "platform/shell/web_shell.h"

namespace dravik_zozo_derez::app {

class GtkHost : public ipc::Host {
 public:
  explicit GtkHost(dravik_platform::WebShell& shell) : shell_(shell) {}

  void deliver(const std::string& webview_label, std::string message) override;
  void show_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void close_window(const std::string& label) override;
  bool request_exit(int code) override;
  void request_restart() override;
  void post(std::function<void()> fn) override;
  bool has_window(const std::string& label) override;
  bool build_window(const ipc::WindowBuild& spec) override;
  void bring_forward(const std::string& label) override;
  std::optional<ipc::MonitorWorkArea> primary_monitor() override;
  bool on_window_destroyed(const std::string& label, std::function<void()> handler) override;
  // Called by the shell's window-closed hook on the event-loop thread: runs and
  // forgets the handler registered for that window.
  void window_destroyed(const std::string& label);
  void open_file_dialog(const std::string& parent, ipc::FileDialogOptions options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save_file_dialog(const std::string& parent, ipc::FileDialogOptions options,
                        std::function<void(std::optional<std::string>)> done) override;
  void message_dialog(const std::string& parent, ipc::MessageKind kind, std::string title, std::string text,
                      std::function<void()> done) override;
  void confirm_dialog(const std::string& parent, std::string title, std::string text, ipc::ConfirmLabels labels,
                      std::function<void(bool)> done) override;

  // True once a restart was asked for; the start-up starts the program again after the loop ends.
  bool restart_requested() const { return restart_.load(); }

 private:
  dravik_platform::WebShell& shell_;
  std::atomic<bool> restart_{false};
  std::mutex handlers_mutex_;
  std::map<std::string, std::function<void()>> destroyed_handlers_;
};

}  // namespace dravik_zozo_derez::app
