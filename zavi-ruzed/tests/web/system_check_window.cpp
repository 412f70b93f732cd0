// Test tool: the system-check window through the real command road on the GTK shell under Xvfb with a
// window manager. Opens it from the main window, measures it with xwininfo, counts it with wmctrl, opens
// it again, minimises and hides it, closes it with its own command and reopens it; checks the first-run
// flag and the close notice to the main window at each step, and writes a screenshot.
//   dravik-test-system-check-window <expected physical WxH> <artefact-dir>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/context.h"
#include "app/gtk_host.h"
#include "services/managed_state.h"
#include "app/permissions.h"
#include "services/product_places.h"
#include "services/command_guard.h"
#include "dispatch/invoke_handler.h"
#include "dispatch/register.h"
#include "ipc/bridge.h"
#include "json/strict.h"
#include "kit/wait_until.h"
#include "platform/shell/web_shell.h"
#include "run/state.h"
#include "runtime/runtime.h"
#include "gtk_test_loop.h"

namespace {

namespace zr = dravik_zozo_derez;
using Value = dravik_qes_core::json::Value;
// The title is how wmctrl, xwininfo and the walks over GTK's toplevels find the window. The main
// window is titled "Dravik" here, so it does not match any of those searches.
constexpr const char* kTitle = "Sistem Kontrolü";
constexpr const char* kKey = "window-key-0123456789";

// A plain int although two threads reach it: a check inside on_loop runs while the driver thread
// is blocked waiting for that step, and main reads the count after joining the driver.
int g_failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "system-check window: %s\n", what.c_str());
    ++g_failures;
  }
}

// The GTK host that also keeps every message it hands to a page.
class RecordingHost : public zr::app::GtkHost {
 public:
  using GtkHost::GtkHost;
  // Stores a copy before the message is moved on to the real host. The inner block releases the
  // lock before the base call, so a slow delivery does not hold up answer() or events() on the
  // driver thread.
  void deliver(const std::string& label, std::string message) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back({label, message});
      changed_.notify_all();
    }
    GtkHost::deliver(label, std::move(message));
  }
  // Waits (bounded) for the answer to call `id`.
  std::optional<Value> answer(std::uint64_t id) {
    // The wait releases the mutex while it sleeps, so deliver() can add messages. The predicate
    // scans the whole list and is tested before the first sleep, so an answer recorded before this
    // call is found too. After 120 s without one the result is empty.
    std::unique_lock lock(mutex_);
    std::optional<Value> found;
    changed_.wait_for(lock, std::chrono::seconds(120), [&] {
      for (const auto& [label, text] : messages_) {
        auto v = dravik_qes_core::json::parse_strict(text);
        if (v && (*v)["kind"] == "response" && (*v)["id"] == id) {
          found = *v;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Messages are kept for the whole run, so the count is cumulative: one close notice for each of
  // two windows gives 2, not 1 again.
  std::size_t events(const std::string& label, const std::string& name) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [l, text] : messages_) {
      auto v = dravik_qes_core::json::parse_strict(text);
      if (l == label && v && (*v)["kind"] == "event" && (*v)["event"] == name) ++n;
    }
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

// Returns what the command printed on stdout and drops its exit status; a command that cannot be
// started gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// How many managed windows carry the title, by wmctrl.
int wmctrl_count() {
  int n = 0;
  std::string list = run("wmctrl -l 2>/dev/null");
  std::size_t at = 0;
  // Each search starts one byte after the last match, so the loop moves forward and ends at npos;
  // two listed windows with the title give 2.
  while ((at = list.find(kTitle, at)) != std::string::npos) {
    ++n;
    at += 1;
  }
  return n;
}

// "WxH" of the window with the title, by xwininfo, or empty.
std::string xwininfo_size() {
  const std::string info = run(std::string("xwininfo -name '") + kTitle + "' 2>/dev/null");
  // Takes the rest of the line after the label and strips leading spaces: "  Width: 400" gives
  // "400". A missing label gives an empty string.
  auto field = [&](const char* name) -> std::string {
    auto at = info.find(name);
    if (at == std::string::npos) return "";
    at += std::string(name).size();
    auto end = info.find('\n', at);
    std::string v = info.substr(at, end - at);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
  };
  const std::string w = field("Width:");
  const std::string h = field("Height:");
  // With either field missing the size is empty rather than something like "400x", so the caller's
  // poll goes on until xwininfo finds the window.
  if (w.empty() || h.empty()) return "";
  return w + "x" + h;
}

using dravik_gtk_test::eventually;

}  // namespace

// The event loop runs on this thread in s.run(), while a second thread drives the steps and does
// the waiting. GTK is touched from the driver through on_loop alone, and a wait must stay outside
// on_loop, or it would block the loop it is waiting for.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dravik-test-system-check-window <WxH> <artefact-dir>\n");
    return 2;
  }
  const std::string expected = argv[1];
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out);

  zr::ipc::EventHub events;
  // The shell needs its callbacks before the host can exist, because the host is built over the
  // shell. The close callback therefore goes through this pointer, which is null until the host is
  // made.
  RecordingHost* host_ptr = nullptr;
  zr::ipc::Bridge* bridge_ptr = nullptr;
  dravik_platform::ShellConfig config;
  // Every path gets the same page, which has no script, so the commands under test come from
  // call() below and not from the page.
  config.serve = [](std::string_view) {
    return dravik_platform::SchemeResponse{200, "text/html", {}, "<!doctype html><title>x</title><p>Sistem</p>"};
  };
  config.on_window_closed = [&](const std::string& label) {
    events.forget(label);
    if (host_ptr) host_ptr->window_destroyed(label);
  };
  auto shell = dravik_gtk_test::start_shell("system-check window", std::move(config), &argc, &argv);
  if (!shell) return 1;
  dravik_platform::WebShell& s = *shell;
  RecordingHost host(s);
  host_ptr = &host;

  zr::runtime::Runtime rt(2);
  zr::app::StateRegistry state;
  // Shared between the registry and this function, so the test can read first_run directly after a
  // command has changed it.
  auto check_state = std::make_shared<dravik_sistem_kontrol::run::SystemCheckState>();
  check_state->places = zr::app::product_places();
  state.manage("SystemCheckState", check_state);
  zr::app::AppContext context = zr::app::build_context();
  zr::app::AppHandle app{host, state, events, context, rt};
  zr::dispatch::Dispatcher dispatcher(app);
  zr::dispatch::register_all_commands(dispatcher);
  // A call takes the road bridge, command_guard, dispatcher, with acl_allows handed to the bridge
  // as its permission check.
  zr::ipc::Bridge bridge(host, kKey, events, zr::app::acl_allows, [&dispatcher](zr::ipc::Call call) {
    return zr::command_guard(std::move(call), [&dispatcher](zr::ipc::Call c) { return dispatcher.invoke_handler(std::move(c)); });
  });
  bridge_ptr = &bridge;
  // The main page listens for the close notice, as the real one does.
  events.listen("main", "system-check-closed", 1);

  const dravik_platform::WindowSpec main_window = dravik_gtk_test::main_window_spec("Dravik", 400, 300);
  if (!s.create_window(main_window)) return 1;

  // Runs `fn` on the event loop and waits for it.
  auto on_loop = [&s](const std::function<void()>& fn) { dravik_gtk_test::on_loop(s, fn); };
  // Ids must not repeat, since answer() returns the first response with the id it is given. The
  // driver thread alone advances the counter.
  std::uint64_t next_id = 1;
  // One call from a page of `window`, delivered on the event loop as the shell would.
  auto call = [&](const std::string& window, const std::string& command, const std::string& args) {
    const std::uint64_t id = next_id++;
    // The message is a JSON header line, a newline and then the arguments as JSON. The close
    // command is the fourth call, so its header ends in "id":4} and the next line is {}.
    std::string text = std::string(R"({"key":")") + kKey + R"(","cmd":")" + command + R"(","id":)" +
                       std::to_string(id) + "}\n" + args;
    on_loop([&] { bridge_ptr->on_message(window, window, true, text); });
    auto a = host.answer(id);
    check(a.has_value(), "no answer to " + command);
    return a ? *a : Value();
  };
  // Both results are reset first, so a window that is gone reads as neither minimised nor visible
  // instead of keeping the values of the last poll.
  auto window_state = [&](bool& iconified, bool& visible) {
    on_loop([&] {
      iconified = false;
      visible = false;
      GList* tops = gtk_window_list_toplevels();
      for (GList* t = tops; t; t = t->next) {
        auto* w = GTK_WINDOW(t->data);
        const char* title = gtk_window_get_title(w);
        if (!title || std::string(title) != kTitle) continue;
        visible = gtk_widget_get_visible(GTK_WIDGET(w));
        // The GdkWindow is null until the widget is realized, hence the test before its state is
        // read.
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
        iconified = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
      }
      g_list_free(tops);
    });
  };
  // Runs `fn` on the event loop for each toplevel with the title, and not at all when there is
  // none. Freeing the list leaves the windows alone.
  auto with_window = [&](std::function<void(GtkWindow*)> fn) {
    on_loop([&] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* t = tops; t; t = t->next) {
        auto* w = GTK_WINDOW(t->data);
        const char* title = gtk_window_get_title(w);
        if (title && std::string(title) == kTitle) fn(w);
      }
      g_list_free(tops);
    });
  };

  std::thread driver([&] {
    Value a = call("main", "open_system_check_window", R"({"firstRun":true})");
    check(a["ok"] == true, "first open: " + a.dump());
    check(eventually([] { return wmctrl_count() == 1; }), "wmctrl does not list the window once");
    // Polled because the window manager maps and sizes the window some time after the command has
    // answered.
    check(eventually([&] { return xwininfo_size() == expected; }), "the window is " + xwininfo_size() + ", not " + expected);
    check(check_state->first_run.load(), "first_run not stored");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the page paint for the picture only
    on_loop([&] {
      GdkWindow* root = gdk_get_default_root_window();
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
      check(shot != nullptr, "no screenshot");
      if (!shot) return;
      const std::string file = (out / ("system-check-window-" + expected + ".png")).string();
      check(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr), "cannot save " + file);
      g_object_unref(shot);
    });

    // Minimised and hidden: nothing goes to the main window; a second open brings it back, keeps the flag.
    with_window([](GtkWindow* w) { gtk_window_iconify(w); });
    bool iconified = false, visible = true;
    // Iconifying is a request to the window manager; the state bit changes when its event reaches
    // the loop, so a single look could come too early.
    check(eventually([&] {
            window_state(iconified, visible);
            return iconified;
          }),
          "the window did not minimise");
    // Passes false while the window still exists: the stored flag must stay true, which is checked
    // after the third open. The same argument after a close does replace it.
    a = call("main", "open_system_check_window", R"({"firstRun":false})");
    check(a["ok"] == true, "second open: " + a.dump());
    check(eventually([&] {
            window_state(iconified, visible);
            return !iconified && visible;
          }),
          "the second open did not bring the window back");
    with_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    a = call("main", "open_system_check_window", R"({"firstRun":false})");
    check(a["ok"] == true, "third open: " + a.dump());
    check(eventually([&] {
            window_state(iconified, visible);
            return visible;
          }),
          "the third open did not show the window");
    check(eventually([] { return wmctrl_count() == 1; }), "more than one window after three opens");
    check(check_state->first_run.load(), "a second open changed first_run");
    // An empty step returns once the loop has run it, which gives the loop a turn before the
    // notices are counted.
    on_loop([] {});
    check(host.events("main", "system-check-closed") == 0, "minimising or hiding sent the close notice");

    // The window's own close: destroyed, the notice once, the state kept.
    a = call("system-check", "system_check_close", "{}");
    check(a["ok"] == true && a["value"].is_null(), "close: " + a.dump());
    check(eventually([] { return wmctrl_count() == 0; }), "the window is still listed after the close");
    // Waits for the first notice, then gives the loop a turn and compares again, so that a second
    // notice sent right behind the first is noticed.
    check(eventually([&] { return host.events("main", "system-check-closed") == 1; }), "no close notice");
    on_loop([] {});
    check(host.events("main", "system-check-closed") == 1, "the close notice went more than once");
    check(check_state->first_run.load(), "the close changed first_run");

    // Reopened: a new window with the new flag.
    a = call("main", "open_system_check_window", R"({"firstRun":false})");
    check(a["ok"] == true, "reopen: " + a.dump());
    check(eventually([] { return wmctrl_count() == 1; }), "no window after reopening");
    check(!check_state->first_run.load(), "reopening did not store the new flag");
    // Destroyed through GTK and not by the close command, so the notice has to come from the
    // window's end itself. The expected total is 2 because the first window's notice is still in
    // the record.
    with_window([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
    check(eventually([&] { return host.events("main", "system-check-closed") == 2; }), "no notice for the second window");
    s.quit(0);
  });
  s.run();
  // The driver uses the locals of main by reference and may still be finishing after it asked the
  // loop to quit, so it is joined before anything is cleared or the failures are read.
  driver.join();
  bridge_ptr = nullptr;
  host_ptr = nullptr;
  if (g_failures == 0) std::printf("system-check window: %s, one window, notices as expected\n", expected.c_str());
  // _Exit runs no destructors and does not flush stdio, so the success line could be lost without
  // this when stdout is a pipe or a file.
  std::fflush(stdout);
  std::_Exit(g_failures == 0 ? 0 : 1);
}
