// The window shell on GTK 3 + WebKitGTK 4.1: windows by label, each with one web
// view; the program's pages under a custom URI scheme; script messages from the
// pages; delivery into the pages; native file and message dialogs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik_platform {

struct WindowSpec {
  std::string label;
  std::string path;   // page path under the origin, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::array<int, 2>> min_size;
  bool centered = true;
  bool visible = true;
  bool maximized = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool focused = false;  // the window and its web view take the focus once shown
};

// The primary monitor's work area height in physical pixels and its scale factor.
struct MonitorArea {
  double height_px = 0;
  double scale = 1;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> patterns;
};

// What a page's own file input (<input type="file">) opens, chosen by the program from the MIME types the input
// accepts: the chooser's title, its filters and the folder memory it uses (see `WebShell::file_dialog`).
struct PageFileChooser {
  std::string title;
  std::vector<FileFilterSpec> filters;
  std::string place;
};

struct ShellConfig {
  std::string scheme = "dravik";
  std::string host = "app";
  // Answers a request for a path (percent-encoded, starting with "/") of the origin.
  std::function<SchemeResponse(std::string_view path)> serve;
  // One script message from a page: window label, web-view label, whether the
  // page is one of the program's own, and the text (the receiver zeroes it).
  std::function<void(const std::string&, const std::string&, bool, std::string&)> on_message;
  // A window was destroyed.
  std::function<void(const std::string&)> on_window_closed;
  // The user asked to close a window (its close button, the window manager): true keeps the window, the
  // program then answers the request itself; false, or no function, lets the window close. A window whose
  // page no longer answers closes without asking.
  std::function<bool(const std::string&)> on_close_request;
  // Put at the start of every top-level page before its own scripts.
  std::string init_script;
  // The one window whose page may save a download: a `blob:` address of the program's own origin, saved
  // where the user chooses in a save dialog on that window. Empty: every download is cancelled.
  std::string download_window;
  // Where a download's save dialog opens, asked as the dialog is made: an existing folder wins over the folder
  // last used (a bulk report opens beside the signed files); empty or missing: the dialogs' usual start.
  std::function<std::string()> download_start_folder;
  // The chooser of a page's file input; missing: WebKit's own chooser.
  std::function<PageFileChooser(const std::vector<std::string>& mime_types)> page_file_chooser;
  // A download was cancelled because another window, address or origin asked for it (label may be empty).
  std::function<void(const std::string& label, const std::string& uri)> on_download_refused;
  // The process that ran a window's page ended on its own (`why`: "crashed", "exceeded its memory limit");
  // `reloading` tells whether the shell loads the page again.
  std::function<void(const std::string& label, const std::string& why, bool reloading)> on_page_process_ended;
  // Window icon as 32 x 32 RGBA samples (may be empty).
  std::vector<std::uint8_t> icon_rgba;
  int icon_size = 32;
};

enum class DialogKind { Open, OpenMultiple, Folder, Save };
enum class MessageLevel { Info, Warning, Error };

// Whether a navigation of a web view may go ahead: only addresses under the
// program's own origin (scheme://host/). A dropped file (file://), a remote
// page or any other scheme is refused, so the page stays where it is.
bool navigation_allowed(std::string_view uri, std::string_view scheme, std::string_view host);

// Whether an address may be saved as a download: only a `blob:` address made by a page of the program's
// own origin ("blob:" + scheme://host/...).
bool download_allowed(std::string_view uri, std::string_view scheme, std::string_view host);

// The file name a save dialog offers for a page's suggested name: its last path component, or
// `fallback` when nothing usable is left.
std::string offered_file_name(std::string_view suggested, std::string_view fallback);

// The window shell. Its GTK + WebKitGTK implementation is a module of its own, opened only by the windowed
// start-up, so the program's child modes never map the window toolkit.
class WebShell {
 public:
  // Opens the shell module (beside the executable, else in the build folder), then the display, and registers
  // the scheme; fails without the module or without a display.
  static std::expected<std::unique_ptr<WebShell>, std::string> create(ShellConfig config, int* argc,
                                                                      char*** argv);
  virtual ~WebShell() = default;

  // Event-loop thread only.
  virtual bool create_window(const WindowSpec& spec) = 0;
  virtual bool exists(const std::string& label) const = 0;
  virtual bool visible(const std::string& label) const = 0;
  // Un-minimises, shows and presents the window and focuses its web view.
  virtual void bring_forward(const std::string& label) = 0;
  // None without a primary monitor.
  virtual std::optional<MonitorArea> primary_monitor() const = 0;

  // Safe from any thread: carried out on the event-loop thread.
  virtual void show(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void close(const std::string& label) = 0;
  virtual void deliver(const std::string& label, std::string message) = 0;
  virtual void post(std::function<void()> fn) = 0;
  virtual void quit(int code) = 0;

  // Runs the event loop until quit or until the last window is gone; returns the exit code.
  virtual int run() = 0;

  // Native dialogs parented to the window `parent` (event-loop thread).
  // Opens in `start_folder` when it is an existing folder, else in the folder of the last choice made in a
  // chooser of the same `place` (each kind of file keeps its own; the empty place is one of them), else in the
  // user's documents folder. A chosen place that is not on the local file system comes back as its URI.
  virtual void file_dialog(const std::string& parent, DialogKind kind, const std::string& title,
                           const std::vector<FileFilterSpec>& filters, const std::string& suggested_name,
                           const std::string& start_folder, const std::string& place,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void message_dialog(const std::string& parent, MessageLevel level, const std::string& title,
                              const std::string& text, std::function<void()> done) = 0;
  // With both labels given, the two buttons carry them (confirm first); otherwise Yes and No.
  virtual void confirm_dialog(const std::string& parent, const std::string& title, const std::string& text,
                              std::function<void(bool)> done, const std::string& confirm_label = "",
                              const std::string& decline_label = "") = 0;

 protected:
  WebShell() = default;
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;
};

// The shell module's file name and the one function it exports: on success it sets `*shell` and returns
// true; otherwise it sets `*error`.
inline constexpr const char* kWebShellModuleName = "libdravik-web-shell.so";
inline constexpr const char* kWebShellFactoryName = "dravik_web_shell_create";
using WebShellFactory = bool (*)(ShellConfig* config, int* argc, char*** argv, std::unique_ptr<WebShell>* shell,
                                 std::string* error);

}  // namespace dravik_platform
