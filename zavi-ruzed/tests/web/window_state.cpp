// Test tool: shows a state of the main page that a page suite reached, in the program's own window (the GTK
// shell module with WebKitGTK, the embedded pages' styles, fonts and images), and writes a picture of the window
// at each size asked for. The state comes as the page's document frozen by the suite: its scripts removed, its
// form values, canvases and scroll positions written into the markup, so that nothing runs and only WebKitGTK's
// layout and text wrapping decide what the user would see.
//   dravik-test-window-state <state.html> <out-prefix> <WxH>...
// Writes <out-prefix>-<W>.png for each size; needs a display (the test runs it under xvfb-run).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/assets.h"
#include "services/context.h"
#include "platform/shell/web_shell.h"
#include "gtk_test_loop.h"

namespace {

constexpr const char* kTitle = "Dravik Vozavavu";

// The scroll positions the suite wrote as data-freeze-scroll="left,top", put back after each layout, once the
// document's images (the frozen canvases, a stamp preview) are decoded and its fonts loaded: the first size is
// laid out right after the load, and a picture taken before then shows empty images and unscrolled panels.
constexpr const char* kRestoreScroll = R"JS(
await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
if (document.fonts) await document.fonts.ready;
for (const e of document.querySelectorAll('[data-freeze-scroll]')) {
  const [x, y] = e.getAttribute('data-freeze-scroll').split(',').map(Number);
  e.scrollLeft = x;
  e.scrollTop = y;
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return document.fonts ? document.fonts.status : 'loaded';
)JS";

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

GtkWindow* main_window() {
  auto windows = dravik_gtk_test::mapped_windows(kTitle);
  return windows.empty() ? nullptr : windows.front();
}

WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dravik-test-window-state <state.html> <out-prefix> <WxH>...\n");
    return 2;
  }
  const std::string state = read_file(argv[1]);
  const std::string prefix = argv[2];
  std::vector<std::pair<int, int>> sizes;
  for (int i = 3; i < argc; ++i) {
    int w = 0, h = 0;
    if (std::sscanf(argv[i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
      std::fprintf(stderr, "window state: bad size %s\n", argv[i]);
      return 2;
    }
    sizes.emplace_back(w, h);
  }

  const auto& pages = dravik_zozo_derez::app::embedded_pages();
  const std::string_view csp = dravik_zozo_derez::app::kContentSecurityPolicy;
  dravik_platform::ShellConfig config;
  // The frozen document in place of the main page; its styles, fonts and images are the embedded ones.
  config.serve = [&](std::string_view path) {
    if (path == "/index.html" || path == "/") return dravik_platform::SchemeResponse{200, "text/html", {}, state};
    auto r = dravik_zozo_derez::app::serve_page(pages, csp, path);
    return dravik_platform::SchemeResponse{r.status, std::move(r.content_type), std::move(r.headers), std::move(r.body)};
  };
  auto shell = dravik_gtk_test::start_shell("window state", std::move(config), &argc, &argv);
  if (!shell) return 1;
  dravik_platform::WebShell& s = *shell;
  const dravik_platform::WindowSpec spec =
      dravik_gtk_test::main_window_spec(kTitle, sizes.front().first, sizes.front().second);
  if (!s.create_window(spec)) return 1;

  auto on_loop = [&s](const std::function<void()>& fn) { dravik_gtk_test::on_loop(s, fn); };
  using dravik_gtk_test::eventually;
  int failures = 0;
  std::thread driver([&] {
    WebKitWebView* view = nullptr;
    const bool loaded = eventually([&] {
      bool ready = false;
      on_loop([&] {
        GtkWindow* w = main_window();
        view = w ? web_view_in(GTK_WIDGET(w)) : nullptr;
        ready = view && !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) >= 1.0;
      });
      return ready;
    });
    if (!loaded) {
      std::fprintf(stderr, "window state: the page did not load\n");
      ++failures;
      s.quit(1);
      return;
    }
    for (auto [w, h] : sizes) {
      on_loop([&] { gtk_window_resize(main_window(), w, h); });
      const bool sized = eventually([&] {
        int got_w = 0, got_h = 0;
        on_loop([&] {
          GtkAllocation a;
          gtk_widget_get_allocation(GTK_WIDGET(view), &a);
          got_w = a.width;
          gtk_window_get_size(main_window(), nullptr, &got_h);
        });
        return got_w == w && got_h == h;
      });
      if (!sized) std::fprintf(stderr, "window state: the window did not take %dx%d\n", w, h);
      // The layout at this size has been drawn once the page's two frames have passed.
      std::promise<void> drawn;
      auto drawn_future = drawn.get_future();
      on_loop([&] {
        webkit_web_view_call_async_javascript_function(
            view, kRestoreScroll, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              GError* error = nullptr;
              JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (v) g_object_unref(v);
              if (error) g_error_free(error);
              static_cast<std::promise<void>*>(data)->set_value();
            },
            &drawn);
      });
      drawn_future.wait();
      // WebKitGTK's own rendering of the web view as laid out now. The X window's pixels lag behind it: right
      // after the load they may still hold a frame from before the images were decoded and the scroll
      // positions restored.
      struct Snapshot {
        std::promise<bool> saved;
        std::string file;
      } snapshot{{}, prefix + "-" + std::to_string(w) + ".png"};
      auto saved_future = snapshot.saved.get_future();
      on_loop([&] {
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              auto* shot = static_cast<Snapshot*>(data);
              GError* error = nullptr;
              cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (error) g_error_free(error);
              const bool ok = surface && cairo_surface_write_to_png(surface, shot->file.c_str()) == CAIRO_STATUS_SUCCESS;
              if (surface) cairo_surface_destroy(surface);
              shot->saved.set_value(ok);
            },
            &snapshot);
      });
      const bool saved = saved_future.get();
      if (!saved) {
        std::fprintf(stderr, "window state: no picture at %dx%d\n", w, h);
        ++failures;
      }
    }
    s.quit(0);
  });
  s.run();
  driver.join();
  std::fflush(nullptr);
  std::_Exit(failures == 0 ? 0 : 1);
}
