// Helpers of the GTK test tools under Xvfb: the mapped windows of a title, a screenshot of the whole screen
// and a poll on the event loop that waits for a condition (with a wide bound that ends a run never settling);
// for tools that drive the shell from a thread of their own, a step run on the loop and a bounded wait.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/web_shell.h"

namespace dravik_gtk_test {

// The guard of every wait of the window tools, the same as the window scripts' (wait_for.sh): it only ends a
// run that never settles, far above what the sanitizer build needs on a small or busy machine.
inline std::chrono::seconds window_wait() {
  const char* s = std::getenv("DRAVIK_WINDOW_WAIT_S");
  const long v = s ? std::strtol(s, nullptr, 10) : 0;
  return std::chrono::seconds(v > 0 ? v : 240);
}

// The shell over `config` as every window tool starts it; empty after `tool` named why on stderr.
inline std::unique_ptr<dravik_platform::WebShell> start_shell(const char* tool, dravik_platform::ShellConfig config,
                                                              int* argc, char*** argv) {
  auto shell = dravik_platform::WebShell::create(std::move(config), argc, argv);
  if (!shell) {
    std::fprintf(stderr, "%s: %s\n", tool, shell.error().c_str());
    return nullptr;
  }
  return std::move(*shell);
}

// The program's main window as the tools open it.
inline dravik_platform::WindowSpec main_window_spec(std::string title = "Dravik Vozavavu", int width = 900,
                                                    int height = 600) {
  dravik_platform::WindowSpec spec;
  spec.label = "main";
  spec.path = "index.html";
  spec.title = std::move(title);
  spec.width = width;
  spec.height = height;
  return spec;
}

inline std::vector<GtkWindow*> mapped_windows(const std::string& title) {
  std::vector<GtkWindow*> found;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    auto* w = GTK_WINDOW(t->data);
    const char* wt = gtk_window_get_title(w);
    if (wt && title == wt && gtk_widget_get_mapped(GTK_WIDGET(w))) found.push_back(w);
  }
  g_list_free(tops);
  return found;
}

inline void screenshot(const std::filesystem::path& file) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return;
  gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

// Calls `step` every 50 ms on the event loop until it answers true; past the guard `timed_out(what)` runs and
// the loop ends.
inline void poll(std::function<bool()> step, std::string what, std::function<void(const std::string&)> timed_out) {
  struct Wait {
    std::function<bool()> step;
    std::string what;
    std::function<void(const std::string&)> timed_out;
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + window_wait();
  };
  g_timeout_add(50, [](gpointer data) -> gboolean {
    auto* wait = static_cast<Wait*>(data);
    if (wait->step()) {
      delete wait;
      return G_SOURCE_REMOVE;
    }
    if (std::chrono::steady_clock::now() > wait->end) {
      wait->timed_out(wait->what);
      gtk_main_quit();
      delete wait;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, new Wait{std::move(step), std::move(what), std::move(timed_out)});
}

// Runs `fn` on the shell's event loop and returns once it has run (from a thread other than the loop's).
inline void on_loop(dravik_platform::WebShell& shell, const std::function<void()>& fn) {
  std::promise<void> done;
  auto f = done.get_future();
  shell.post([&] {
    fn();
    done.set_value();
  });
  f.wait();
}

// Polls `ok` from a thread other than the loop's until it holds or the guard has passed.
inline bool eventually(const std::function<bool()>& ok) {
  const auto end = std::chrono::steady_clock::now() + window_wait();
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return ok();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace dravik_gtk_test
