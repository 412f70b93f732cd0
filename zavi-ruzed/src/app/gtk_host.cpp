/*
 * Carries the command bridge's window, dialog and exit requests over to the GTK window shell,
 * translating the bridge's option types into the shell's own. Most window calls go straight to the
 * shell, while dialogs are queued through its post function and answer later through the caller's
 * callback. Handlers for destroyed windows wait in a mutex-guarded map until window_destroyed
 * takes them out, and a restart is an ordinary quit plus a flag that is read afterwards.
 */
#include "app/gtk_host.h"

#include <array>
#include <cmath>

namespace dravik_zozo_derez::app {
namespace {

std::vector<dravik_platform::FileFilterSpec> filters_of(const ipc::FileDialogOptions& options) {
  std::vector<dravik_platform::FileFilterSpec> out;
  for (const auto& f : options.filters) out.push_back({f.name, f.patterns});
  return out;
}

}  // namespace

void GtkHost::deliver(const std::string& webview_label, std::string message) {
  shell_.deliver(webview_label, std::move(message));
}
void GtkHost::show_window(const std::string& label) { shell_.show(label); }
void GtkHost::focus_window(const std::string& label) { shell_.focus(label); }
void GtkHost::close_window(const std::string& label) { shell_.close(label); }

bool GtkHost::has_window(const std::string& label) { return shell_.exists(label); }

bool GtkHost::build_window(const ipc::WindowBuild& spec) {
  dravik_platform::WindowSpec w;
  w.label = spec.label;
  w.path = spec.page;
  w.title = spec.title;
  // GTK 3 sizes windows in whole logical pixels.
  w.width = static_cast<int>(std::lround(spec.width));
  // lround rounds to the nearest whole number, so 600.5 becomes 601 where a bare cast would give
  // 600.
  w.height = static_cast<int>(std::lround(spec.height));
  w.min_size = std::array<int, 2>{spec.min_width, spec.min_height};
  w.resizable = spec.resizable;
  w.centered = spec.centered;
  w.focused = spec.focused;
  return shell_.create_window(w);
}

void GtkHost::bring_forward(const std::string& label) { shell_.bring_forward(label); }

std::optional<ipc::MonitorWorkArea> GtkHost::primary_monitor() {
  auto m = shell_.primary_monitor();
  if (!m) return std::nullopt;
  return ipc::MonitorWorkArea{m->height_px, m->scale};
}

bool GtkHost::on_window_destroyed(const std::string& label, std::function<void()> handler) {
  // A label without a window is refused, and false tells the caller that its handler was not kept.
  if (!shell_.exists(label)) return false;
  std::lock_guard lock(handlers_mutex_);
  // One handler is kept per label: a second registration replaces the first.
  destroyed_handlers_[label] = std::move(handler);
  return true;
}

void GtkHost::window_destroyed(const std::string& label) {
  // The handler is moved out and erased under the lock but runs after its release. It may
  // therefore call on_window_destroyed itself without deadlocking on the mutex, and a handler it
  // registers is not erased here.
  std::function<void()> handler;
  {
    std::lock_guard lock(handlers_mutex_);
    auto it = destroyed_handlers_.find(label);
    if (it == destroyed_handlers_.end()) return;
    handler = std::move(it->second);
    destroyed_handlers_.erase(it);
  }
  if (handler) handler();
}

bool GtkHost::request_exit(int code) {
  shell_.quit(code);
  return true;
}

void GtkHost::request_restart() {
  // Set before the quit, so that restart_requested already answers true when the loop ends.
  restart_.store(true);
  shell_.quit(0);
}

void GtkHost::post(std::function<void()> fn) { shell_.post(std::move(fn)); }

void GtkHost::open_file_dialog(const std::string& parent, ipc::FileDialogOptions options,
                               std::function<void(std::optional<std::vector<std::string>>)> done) {
  // directory wins over multiple: with both set, the kind is Folder. It is worked out here because
  // options is moved into the lambda below.
  auto kind = options.directory ? dravik_platform::DialogKind::Folder
              : options.multiple ? dravik_platform::DialogKind::OpenMultiple
                                 : dravik_platform::DialogKind::Open;
  // The lambda owns its copies, since it may run after this call has returned; it is mutable so
  // that done can be moved on. It also holds this, so the host must outlive the queued work.
  shell_.post([this, parent, options = std::move(options), kind, done = std::move(done)]() mutable {
    shell_.file_dialog(parent, kind, options.title, filters_of(options), {}, options.start_folder, options.place,
                       std::move(done));
  });
}

void GtkHost::save_file_dialog(const std::string& parent, ipc::FileDialogOptions options,
                               std::function<void(std::optional<std::string>)> done) {
  shell_.post([this, parent, options = std::move(options), done = std::move(done)]() mutable {
    shell_.file_dialog(parent, dravik_platform::DialogKind::Save, options.title, filters_of(options),
                       options.suggested_name, options.start_folder, options.place,
                       [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                         // Calling an empty std::function would throw.
                         if (!done) return;
                         // The shell answers with a list even for a save, so the first path is the
                         // result; no list and an empty list both become nullopt.
                         if (paths && !paths->empty()) {
                           done(paths->front());
                         } else {
                           done(std::nullopt);
                         }
                       });
  });
}

void GtkHost::message_dialog(const std::string& parent, ipc::MessageKind kind, std::string title, std::string text,
                             std::function<void()> done) {
  // A kind other than Error or Warning is shown as Info.
  auto level = kind == ipc::MessageKind::Error     ? dravik_platform::MessageLevel::Error
               : kind == ipc::MessageKind::Warning ? dravik_platform::MessageLevel::Warning
                                                   : dravik_platform::MessageLevel::Info;
  shell_.post([this, parent, level, title = std::move(title), text = std::move(text), done = std::move(done)]() mutable {
    shell_.message_dialog(parent, level, title, text, std::move(done));
  });
}

void GtkHost::confirm_dialog(const std::string& parent, std::string title, std::string text,
                             ipc::ConfirmLabels labels, std::function<void(bool)> done) {
  shell_.post([this, parent, title = std::move(title), text = std::move(text), labels = std::move(labels),
               done = std::move(done)]() mutable {
    shell_.confirm_dialog(parent, title, text, std::move(done), labels.confirm, labels.decline);
  });
}

}  // namespace dravik_zozo_derez::app
