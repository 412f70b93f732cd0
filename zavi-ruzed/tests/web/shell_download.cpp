// Test tool: a page of the main window saves a CSV it made itself (a blob: address of the program's origin)
// through the GTK shell under Xvfb: the save dialog belongs to the main window and offers the page's name;
// the saved file is read back with python3's csv module. The dialog opens in the folder the program names for
// downloads (a bulk run's output folder), not in the folder last used or the working folder. A download asked for by another window, or of an
// address that is not a blob of the origin, is cancelled before any dialog.
//   dravik-test-shell-download <artefact-dir>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gtk_test_loop.h"
#include "platform/shell/web_shell.h"

namespace {

std::filesystem::path g_out;
int g_failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "shell download: %s\n", what.c_str());
    ++g_failures;
  }
}

using dravik_gtk_test::mapped_windows;
void screenshot(const std::string& name) { dravik_gtk_test::screenshot(g_out / name); }
void poll(std::function<bool()> step, const std::string& what) {
  dravik_gtk_test::poll(std::move(step), what, [](const std::string& w) { check(false, "timed out: " + w); });
}

// The report the page writes: byte-order mark, CRLF lines, a header and three rows, cells that need quotes.
constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>Dravik</title><p>Dravik</p>
<a id="plain" href="/rapor.csv" download="rapor.csv">rapor</a>
<script>
function saveBlob() {
  const csv = '\ufeffsira;dosya;durum\r\n1;"a;b.pdf";BAŞARILI\r\n2;"say ""iki"".pdf";BAŞARILI\r\n3;=SUM(A1);HATALI\r\n';
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([csv], { type: 'text/csv;charset=utf-8' }));
  a.download = 'toplu-imza-raporu.csv';
  document.body.appendChild(a);
  a.click();
}
window.__DRAVIK_IPC__ = { __deliver(m) { if (m === 'blob') saveBlob(); else if (m === 'plain') document.getElementById('plain').click(); } };
window.webkit.messageHandlers.dravik.postMessage('ready');
</script>)";

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dravik-test-shell-download <artefact-dir>\n");
    return 2;
  }
  g_out = argv[1];
  std::filesystem::create_directories(g_out);
  const std::filesystem::path target = g_out / "indirilen-rapor.csv";
  std::filesystem::remove(target);

  std::vector<std::string> ready;
  std::vector<std::pair<std::string, std::string>> refused;
  dravik_platform::ShellConfig config;
  config.download_window = "main";
  const std::filesystem::path start_folder = g_out / "imzali-ciktilar";
  std::filesystem::create_directories(start_folder);
  config.download_start_folder = [start_folder] { return start_folder.string(); };
  config.serve = [](std::string_view path) {
    if (path == "/rapor.csv") return dravik_platform::SchemeResponse{200, "text/csv", {}, "a;b\r\n"};
    return dravik_platform::SchemeResponse{200, "text/html", {}, kPage};
  };
  config.on_message = [&ready](const std::string& window, const std::string&, bool, std::string& text) {
    if (text == "ready") ready.push_back(window);
  };
  config.on_download_refused = [&refused](const std::string& window, const std::string& uri) {
    refused.emplace_back(window, uri);
  };
  auto shell = dravik_gtk_test::start_shell("shell download", std::move(config), &argc, &argv);
  if (!shell) return 1;
  dravik_platform::WebShell& s = *shell;
  const dravik_platform::WindowSpec main_window = dravik_gtk_test::main_window_spec();
  dravik_platform::WindowSpec other = main_window;
  other.label = "system-check";
  other.title = "Sistem Kontrolü";
  other.width = 400;
  if (!s.create_window(main_window) || !s.create_window(other)) return 1;

  const auto count = [&ready](const std::string& w) { return std::count(ready.begin(), ready.end(), w); };
  int dialogs_seen = 0;
  poll([&] {
    if (count("main") == 0 || count("system-check") == 0) return false;
    // The other window's blob is refused before any dialog.
    s.deliver("system-check", "blob");
    poll([&] { return !refused.empty(); }, "the other window's download refused");
    poll([&] {
      if (refused.empty()) return false;
      check(refused[0].first == "system-check" && refused[0].second.rfind("blob:", 0) == 0,
            "first refusal: " + refused[0].first + " " + refused[0].second);
      // A same-origin address that is not a blob is refused too.
      s.deliver("main", "plain");
      poll([&] { return refused.size() >= 2; }, "the plain address refused");
      poll([&] {
        if (refused.size() < 2) return false;
        check(refused[1].first == "main" && refused[1].second.find("/rapor.csv") != std::string::npos,
              "second refusal: " + refused[1].first + " " + refused[1].second);
        check(mapped_windows("Kaydet").empty(), "a dialog was shown for a refused download");
        s.deliver("main", "blob");
        poll([&] {
          auto dialogs = mapped_windows("Kaydet");
          if (dialogs.empty()) return false;
          if (dialogs_seen++ == 0) return false;  // one more tick so it has been painted
          GtkWindow* dialog = dialogs[0];
          GtkWindow* owner = gtk_window_get_transient_for(dialog);
          check(owner && gtk_window_get_title(owner) && std::string(gtk_window_get_title(owner)) == "Dravik Vozavavu",
                "the save dialog is not owned by the main window");
          char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
          check(name && std::string(name) == "toplu-imza-raporu.csv", std::string("offered name: ") + (name ? name : "(none)"));
          g_free(name);
          char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
          check(folder && std::filesystem::path(folder) == start_folder,
                std::string("the save dialog opened in ") + (folder ? folder : "(none)") + ", not in " + start_folder.string());
          g_free(folder);
          screenshot("shell-download-dialog.png");
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_out.c_str());
          gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), target.filename().c_str());
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
          poll([&] {
            const std::string bytes = std::filesystem::exists(target) ? read_all(target) : "";
            if (bytes.find("HATALI\r\n") == std::string::npos) return false;
            s.quit(0);
            return true;
          }, "the saved file");
          return true;
        }, "the save dialog");
        return true;
      }, "second refusal");
      return true;
    }, "first refusal");
    return true;
  }, "start");
  s.run();

  const std::string bytes = read_all(target);
  check(bytes.rfind("\xEF\xBB\xBF", 0) == 0, "no byte-order mark");
  check(bytes.find("\r\n") != std::string::npos && bytes.find("\n") == bytes.find("\r\n") + 1, "lines do not end in CRLF");
  // python3's csv reads the header and three rows, quotes undone.
  const std::string cmd =
      "python3 -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8-sig'), delimiter=';')); "
      "assert rows == [['sira','dosya','durum'],['1','a;b.pdf','BAŞARILI'],['2','say \\\"iki\\\".pdf','BAŞARILI'],['3','=SUM(A1)','HATALI']], rows; print(len(rows) - 1)\" '" +
      target.string() + "'";
  FILE* py = popen(cmd.c_str(), "r");
  char line[64] = {0};
  const bool got = py && std::fgets(line, sizeof line, py) != nullptr;
  const int rc = py ? pclose(py) : -1;
  check(got && rc == 0 && std::string(line) == "3\n", "python3 csv did not read three rows");
  if (g_failures == 0) std::printf("shell download: saved %s through the main window's dialog; python3 csv read 3 rows\n", target.c_str());
  return g_failures == 0 ? 0 : 1;
}
