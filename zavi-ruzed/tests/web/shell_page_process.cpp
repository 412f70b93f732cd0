// Test tool: the process that runs a window's page dies (killed here as a crash would end it) under Xvfb: the GTK
// shell tells the program and loads the page again, so the window comes back instead of staying frozen on its
// last picture with every call and drawing of the page unanswered; a page whose process keeps ending is loaded
// again only a few times.
//   dravik-test-shell-page-process <artefact-dir>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gtk_test_loop.h"
#include "platform/shell/web_shell.h"

namespace {

std::filesystem::path g_out;
int g_failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "shell page process: %s\n", what.c_str());
    ++g_failures;
  }
}

void poll(std::function<bool()> step, const std::string& what) {
  dravik_gtk_test::poll(std::move(step), what, [](const std::string& w) { check(false, "timed out: " + w); });
}

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>Dravik</title><p>Dravik</p>
<script>window.webkit.messageHandlers.dravik.postMessage('ready');</script>)";

std::string first_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// The field after the command of /proc/<pid>/stat: its parent.
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
  return static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

// The web processes this tool started (directly or through WebKit's sandbox), by their command name.
std::vector<pid_t> own_web_processes() {
  std::set<pid_t> ours{getpid()};
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto parent = parent_of(pid)) all.emplace_back(pid, *parent);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : all) {
      if (ours.contains(parent) && ours.insert(pid).second) grew = true;
    }
  }
  std::vector<pid_t> found;
  for (pid_t pid : ours) {
    if (pid != getpid() && first_line("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) == 0) {
      found.push_back(pid);
    }
  }
  return found;
}

struct Ended {
  std::string label;
  std::string why;
  bool reloading = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dravik-test-shell-page-process <artefact-dir>\n");
    return 2;
  }
  g_out = argv[1];
  std::filesystem::create_directories(g_out);

  int readies = 0;
  std::vector<Ended> ended;
  dravik_platform::ShellConfig config;
  config.serve = [](std::string_view) { return dravik_platform::SchemeResponse{200, "text/html", {}, kPage}; };
  config.on_message = [&readies](const std::string& window, const std::string&, bool, std::string& text) {
    if (window == "main" && text == "ready") ++readies;
  };
  config.on_page_process_ended = [&ended](const std::string& label, const std::string& why, bool reloading) {
    ended.push_back({label, why, reloading});
  };
  auto shell = dravik_gtk_test::start_shell("shell page process", std::move(config), &argc, &argv);
  if (!shell) return 1;
  dravik_platform::WebShell& s = *shell;
  if (!s.create_window(dravik_gtk_test::main_window_spec())) return 1;

  // Each round: the page is up (its ready message came), its process is killed, the shell tells of it. The
  // first three ends load the page again; the fourth does not.
  constexpr int kRounds = 4;
  std::function<void(int)> round = [&](int n) {
    poll([&, n] {
      if (readies < n + 1) return false;
      const auto pids = own_web_processes();
      check(!pids.empty(), "no web process of this tool found");
      if (pids.empty()) {
        s.quit(1);
        return true;
      }
      if (n == 0) dravik_gtk_test::screenshot(g_out / "shell-page-process-before.png");
      for (pid_t pid : pids) kill(pid, SIGKILL);
      poll([&, n] {
        if (static_cast<int>(ended.size()) < n + 1) return false;
        const Ended& e = ended[n];
        check(e.label == "main" && e.why == "crashed", "end " + std::to_string(n + 1) + ": " + e.label + " " + e.why);
        check(e.reloading == (n < 3), "end " + std::to_string(n + 1) + (e.reloading ? " loads" : " does not load") + " the page again");
        if (n + 1 < kRounds) {
          round(n + 1);
        } else {
          dravik_gtk_test::screenshot(g_out / "shell-page-process-after.png");
          s.quit(0);
        }
        return true;
      }, "the shell telling of end " + std::to_string(n + 1));
      return true;
    }, "the page up, load " + std::to_string(n + 1));
  };
  round(0);
  s.run();

  check(readies == kRounds, "the page came up " + std::to_string(readies) + " times, not " + std::to_string(kRounds));
  check(static_cast<int>(ended.size()) == kRounds, "ends told: " + std::to_string(ended.size()));
  if (g_failures == 0) {
    std::printf("shell page process: the page came back after each of 3 ended processes and was left after the 4th\n");
  }
  return g_failures == 0 ? 0 : 1;
}
