// What the command bridge needs from a window shell: page delivery, window
// requests, the event loop and native dialogs. The GTK shell and the loopback
// test bridge implement it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dravik_zozo_derez::ipc {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.pdf"; matched without regard to case
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::string suggested_name;  // save dialogs
};

enum class MessageKind { Info, Warning, Error };

// The two buttons of a confirmation; empty labels give the shell's own Yes and No.
struct ConfirmLabels {
  std::string confirm;
  std::string decline;
};

class Host {
 public:
  virtual ~Host() = default;

  // Hands one message to the page script of a web view. Safe from any thread;
  // a web view that is gone drops it.
  virtual void deliver(const std::string& webview_label, std::string message) = 0;

  // Window requests, carried out on the event-loop thread; safe from any thread.
  // A window that does not exist is skipped; failures are ignored.
  virtual void show_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void close_window(const std::string& label) = 0;

  // Ends the event loop with the exit code; false when the loop cannot take the request.
  virtual bool request_exit(int code) = 0;
  // Starts the program again with the same arguments and ends this process.
  virtual void request_restart() = 0;

  // Runs the function on the event-loop thread.
  virtual void post(std::function<void()> fn) = 0;

  // Native dialogs parented to the window `parent`; the callback runs on the
  // event-loop thread with the chosen paths, or none when cancelled.
  virtual void open_file_dialog(const std::string& parent, FileDialogOptions options,
                                std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save_file_dialog(const std::string& parent, FileDialogOptions options,
                                std::function<void(std::optional<std::string>)> done) = 0;
  virtual void message_dialog(const std::string& parent, MessageKind kind, std::string title,
                              std::string text, std::function<void()> done) = 0;
  // `done` gets true only for the confirming button.
  virtual void confirm_dialog(const std::string& parent, std::string title, std::string text, ConfirmLabels labels,
                              std::function<void(bool)> done) = 0;
};

}  // namespace dravik_zozo_derez::ipc
