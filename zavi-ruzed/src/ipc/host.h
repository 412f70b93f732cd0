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

// Which folder a chooser comes back to: each kind of file opens where the user last chose one of its kind, so a
// card module taken from a system folder does not send the next "Belge Aç" there.
inline constexpr const char* kPlaceDocuments = "";  // documents, their folders, signed copies, reports
inline constexpr const char* kPlaceTemplates = "templates";
inline constexpr const char* kPlaceRoots = "trusted-roots";
inline constexpr const char* kPlaceModules = "card-modules";

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::string suggested_name;  // save dialogs
  std::string start_folder;    // where the dialog opens; empty: the chooser's own choice
  std::string place = kPlaceDocuments;
};

enum class MessageKind { Info, Warning, Error };

// The two buttons of a confirmation; empty labels give the shell's own Yes and No.
struct ConfirmLabels {
  std::string confirm;
  std::string decline;
};

// The primary monitor's work area: its height in physical pixels and the scale
// factor between logical and physical pixels.
struct MonitorWorkArea {
  double height_px = 0;
  double scale = 1;
};

// A window built while the program runs, sizes in logical pixels.
struct WindowBuild {
  std::string label;
  std::string page;  // path of an embedded page, e.g. "system-check.html"
  std::string title;
  double width = 0;
  double height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool centered = true;
  bool focused = true;  // the window and its web view take the focus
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

  // Run-time windows. Event-loop thread only (inside post()), so that a lookup
  // and the build that follows it are one step. A shell without run-time
  // windows finds none and builds none.
  virtual bool has_window(const std::string& label) {
    (void)label;
    return false;
  }
  // False when the label is taken or the shell could not build the window.
  virtual bool build_window(const WindowBuild& spec) {
    (void)spec;
    return false;
  }
  // Un-minimises, shows and focuses a window (its web view too); a missing window is skipped.
  virtual void bring_forward(const std::string& label) { (void)label; }
  // The primary monitor, or none.
  virtual std::optional<MonitorWorkArea> primary_monitor() { return std::nullopt; }
  // Runs `handler` once on the event-loop thread when the window is destroyed
  // (not when it is hidden, minimised or asked to close); false when there is no such window.
  virtual bool on_window_destroyed(const std::string& label, std::function<void()> handler) {
    (void)label;
    (void)handler;
    return false;
  }

  // Native dialogs parented to the window `parent`; the callback runs on the
  // event-loop thread with the chosen paths, or none when cancelled. A place
  // that is not on the local file system comes as its URL; a dialog that goes
  // away without an answer drops the callback uncalled.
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
