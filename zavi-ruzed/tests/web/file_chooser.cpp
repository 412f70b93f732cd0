// Test tool: the GTK shell's file choosers under Xvfb. Each carries the title it was given and opens in the
// user's documents folder, then in the folder last used for its kind of file (documents, card modules and
// template bundles each keep their own); a folder or file path typed into the location bar is taken by the
// accept button; a page's own file input opens the program's chooser for what it accepts (the template import:
// its Turkish title, the bundle filter, the templates' folder) and gets the typed file; a closed chooser leaves
// no Gtk-CRITICAL behind. Screenshots go to <artefact-dir>.
//   dravik-test-file-chooser <artefact-dir>    (HOME must name a folder the tool may fill)
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/page_choosers.h"
#include "gtk_test_loop.h"
#include "ipc/host.h"
#include "platform/shell/web_shell.h"

namespace {

namespace fs = std::filesystem;
using Paths = std::optional<std::vector<std::string>>;
fs::path g_out;
int g_failures = 0;
int g_criticals = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "file chooser: %s\n", what.c_str());
    ++g_failures;
  }
}

GtkWidget* find_widget(GtkWidget* root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_widget(GTK_WIDGET(c->data), type);
  g_list_free(children);
  return found;
}

std::string current_folder(GtkWindow* dialog) {
  char* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  std::string out = f ? f : "";
  g_free(f);
  return out;
}

std::vector<std::string> filter_names(GtkWindow* dialog) {
  std::vector<std::string> out;
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  for (GSList* f = filters; f; f = f->next) {
    const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
    out.emplace_back(name ? name : "");
  }
  g_slist_free(filters);
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
  return out;
}

// The page of the main window: a file input over the whole page that accepts what the template import accepts,
// and the name of the chosen file asked for as a page of the origin. The input is clicked as a user clicks it
// (through the X server); nothing here runs a script from this process or takes a script message, which would
// bring JavaScriptCore into it.
constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><title>x</title>
<input id="f" type="file" accept=".json,application/json" style="position:fixed;inset:0;width:100%;height:100%;opacity:0">
<script>
const tell = (what) => fetch('/said/' + encodeURIComponent(what));
document.getElementById('f').addEventListener('change', function (e) {
  var f = e.target.files[0];
  tell('chosen:' + (f ? f.name : ''));
});
tell('ready');
</script>)HTML";

// A driver on its own thread: every touch of GTK runs on the shell's loop.
class Driver {
 public:
  explicit Driver(dravik_platform::WebShell& shell) : s_(shell) {}

  void on_loop(const std::function<void()>& fn) { dravik_gtk_test::on_loop(s_, fn); }

  // The mapped chooser of that title, or null when none came up within the guard.
  GtkWindow* chooser(const std::string& title) {
    GtkWindow* found = nullptr;
    dravik_gtk_test::eventually([&] {
      on_loop([&] {
        auto all = dravik_gtk_test::mapped_windows(title);
        found = all.empty() ? nullptr : all.back();
      });
      return found != nullptr;
    });
    check(found != nullptr, "no chooser titled " + title);
    return found;
  }

  std::string folder_of(GtkWindow* dialog) {
    std::string out;
    on_loop([&] { out = current_folder(dialog); });
    return out;
  }

  // Types `path` into the chooser's location bar and presses its accept button once that takes it.
  void type_and_accept(GtkWindow* dialog, const fs::path& path, const std::string& shot) {
    on_loop([&] {
      GtkWidget* widget = find_widget(GTK_WIDGET(dialog), GTK_TYPE_FILE_CHOOSER_WIDGET);
      check(widget != nullptr, "no chooser widget");
      if (widget) g_signal_emit_by_name(widget, "location-popup", path.c_str());
    });
    const bool taken = dravik_gtk_test::eventually([&] {
      bool sensitive = false;
      on_loop([&] {
        GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        sensitive = accept && gtk_widget_is_sensitive(accept);
      });
      return sensitive;
    });
    check(taken, "the accept button never took the typed " + path.string());
    dravik_gtk_test::screenshot(g_out / shot);
    on_loop([&] {
      GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      if (accept) gtk_button_clicked(GTK_BUTTON(accept));
    });
  }

  void cancel(GtkWindow* dialog) {
    on_loop([&] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
  }

  // Opens a chooser through the shell; `answer()` is its answer once it came (`answered()`).
  void open(dravik_platform::DialogKind kind, const std::string& title, std::vector<dravik_platform::FileFilterSpec> filters,
            const std::string& place) {
    {
      std::lock_guard lock(m_);
      answered_ = false;
      answer_.reset();
    }
    on_loop([&] {
      s_.file_dialog("main", kind, title, filters, {}, {}, place, [this](Paths paths) {
        std::lock_guard lock(m_);
        answer_ = std::move(paths);
        answered_ = true;
      });
    });
  }

  Paths answer() {
    dravik_gtk_test::eventually([&] {
      std::lock_guard lock(m_);
      return answered_;
    });
    std::lock_guard lock(m_);
    check(answered_, "a chooser never answered");
    return answer_;
  }

  // A pointer click in the middle of the main window, where the page's file input lies.
  void click_page_input() {
    unsigned long xid = 0;
    on_loop([&] {
      auto windows = dravik_gtk_test::mapped_windows(dravik_gtk_test::main_window_spec().title);
      if (!windows.empty()) xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(windows.back())));
    });
    check(xid != 0, "the main window is not shown");
    const std::string click = "xdotool mousemove --window " + std::to_string(xid) + " 300 200 click 1";
    check(std::system(click.c_str()) == 0, "xdotool could not click the page");
  }

  void page_message(std::string text) {
    std::lock_guard lock(m_);
    messages_.push_back(std::move(text));
  }
  bool page_said(const std::string& text) {
    return dravik_gtk_test::eventually([&] {
      std::lock_guard lock(m_);
      for (const auto& m : messages_) {
        if (m == text) return true;
      }
      return false;
    });
  }

 private:
  dravik_platform::WebShell& s_;
  std::mutex m_;
  bool answered_ = false;
  Paths answer_;
  std::vector<std::string> messages_;
};

void drive(Driver& d, const fs::path& documents) {
  using dravik_platform::DialogKind;
  const fs::path contracts = documents / "Sözleşmeler";
  const fs::path modules = documents.parent_path() / "Moduller";
  const fs::path module = modules / "libkart.so";
  const fs::path bundles = documents / "Sablonlar";
  const fs::path bundle = bundles / "onay.dravik-template.json";
  const std::string folder_title = "İmzalanacak belgelerin klasörünü seçin";
  const std::string open_title = "İmzalanacak PDF belgesini seçin";
  const std::string module_title = "Kart yazılımını (PKCS#11) seçin";
  const std::vector<dravik_platform::FileFilterSpec> pdf = {{"PDF Belgesi", {"*.pdf"}}};

  // Documents: a folder typed into the location bar; the next documents chooser opens where it was taken.
  d.open(DialogKind::Folder, folder_title, {}, dravik_zozo_derez::ipc::kPlaceDocuments);
  if (GtkWindow* c = d.chooser(folder_title)) {
    check(d.folder_of(c) == documents.string(), "the folder chooser opened in " + d.folder_of(c));
    d.type_and_accept(c, contracts, "file-chooser-typed-folder.png");
    Paths got = d.answer();
    check(got && got->size() == 1 && got->front() == contracts.string(),
          "the typed folder was not taken: " + (got && !got->empty() ? got->front() : std::string("(none)")));
  }

  // A card module from a folder of its own, typed as a file path.
  d.open(DialogKind::Open, module_title, {{"Kart yazılımı (PKCS#11)", {"*.so", "*.so.*"}}},
         dravik_zozo_derez::ipc::kPlaceModules);
  if (GtkWindow* c = d.chooser(module_title)) {
    check(d.folder_of(c) == documents.string(), "the first module chooser opened in " + d.folder_of(c));
    d.type_and_accept(c, module, "file-chooser-typed-module.png");
    Paths got = d.answer();
    check(got && got->size() == 1 && got->front() == module.string(),
          "the typed module was not taken: " + (got && !got->empty() ? got->front() : std::string("(none)")));
  }

  // "Belge Aç" after the module: still where the documents were chosen, not in the module's folder.
  d.open(DialogKind::Open, open_title, pdf, dravik_zozo_derez::ipc::kPlaceDocuments);
  if (GtkWindow* c = d.chooser(open_title)) {
    check(d.folder_of(c) == documents.string(), "the documents chooser after a module opened in " + d.folder_of(c));
    dravik_gtk_test::screenshot(g_out / "file-chooser-open.png");
    d.cancel(c);
    check(!d.answer().has_value(), "a cancelled chooser answered a path");
  }
  // The next module chooser comes back to the module's folder.
  d.open(DialogKind::Open, module_title, {}, dravik_zozo_derez::ipc::kPlaceModules);
  if (GtkWindow* c = d.chooser(module_title)) {
    check(d.folder_of(c) == modules.string(), "the second module chooser opened in " + d.folder_of(c));
    d.cancel(c);
    d.answer();
  }

  // The page's file input of the template import: the program's chooser, not WebKit's, with a typed file.
  const std::string import_title = "Şablon paketini seçin";
  check(d.page_said("ready"), "the page never loaded");
  d.click_page_input();
  if (GtkWindow* c = d.chooser(import_title)) {
    check(d.folder_of(c) == documents.string(), "the first import chooser opened in " + d.folder_of(c));
    std::vector<std::string> names;
    d.on_loop([&] { names = filter_names(c); });
    check(names == std::vector<std::string>{"Dravik Şablon Paketi", "JSON dosyası"}, "the import filters: " + joined(names));
    d.type_and_accept(c, bundle, "file-chooser-template-import.png");
    check(d.page_said("chosen:onay.dravik-template.json"), "the page did not get the typed bundle");
  }
  // The next import comes back to the bundle's folder; documents stay where they were chosen.
  d.click_page_input();
  if (GtkWindow* c = d.chooser(import_title)) {
    check(d.folder_of(c) == bundles.string(), "the second import chooser opened in " + d.folder_of(c));
    dravik_gtk_test::screenshot(g_out / "file-chooser-template-import-again.png");
    d.cancel(c);
  }
  d.open(DialogKind::Open, open_title, pdf, dravik_zozo_derez::ipc::kPlaceDocuments);
  if (GtkWindow* c = d.chooser(open_title)) {
    check(d.folder_of(c) == documents.string(), "the documents chooser after an import opened in " + d.folder_of(c));
    d.cancel(c);
    d.answer();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dravik-test-file-chooser <artefact-dir>\n");
    return 2;
  }
  g_out = argv[1];
  fs::create_directories(g_out);
  const char* home_env = std::getenv("HOME");
  if (!home_env || !*home_env) return 2;
  const fs::path home = home_env;
  const fs::path documents = home / "Belgeler";
  fs::create_directories(documents / "Sözleşmeler");
  fs::create_directories(home / "Moduller");
  std::ofstream(home / "Moduller" / "libkart.so") << "x";
  fs::create_directories(documents / "Sablonlar");
  std::ofstream(documents / "Sablonlar" / "onay.dravik-template.json") << "{}";
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n";
  g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                    [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
                      std::fprintf(stderr, "file chooser: Gtk-CRITICAL %s\n", message);
                      ++g_criticals;
                    },
                    nullptr);

  Driver* driver = nullptr;
  dravik_platform::ShellConfig config;
  config.serve = [&driver](std::string_view path) {
    constexpr std::string_view said = "/said/";
    if (path.starts_with(said)) {
      gchar* text = g_uri_unescape_string(std::string(path.substr(said.size())).c_str(), nullptr);
      if (driver && text) driver->page_message(text);
      g_free(text);
      return dravik_platform::SchemeResponse{204, "text/plain", {}, {}};
    }
    return dravik_platform::SchemeResponse{200, "text/html; charset=utf-8", {}, kPage};
  };
  config.page_file_chooser = dravik_zozo_derez::app::page_file_chooser;
  auto shell = dravik_gtk_test::start_shell("file chooser", std::move(config), &argc, &argv);
  if (!shell) return 1;
  dravik_platform::WebShell& s = *shell;
  if (!s.create_window(dravik_gtk_test::main_window_spec())) return 1;

  Driver d(s);
  driver = &d;
  std::thread run([&] {
    drive(d, documents);
    // Two idle turns: the deferred release of the last chooser has run.
    for (int i = 0; i < 4; ++i) d.on_loop([] {});
    s.quit(0);
  });
  s.run();
  run.join();
  driver = nullptr;
  check(g_criticals == 0, std::to_string(g_criticals) + " Gtk-CRITICAL messages");
  if (g_failures == 0) {
    std::printf("file chooser: titles, start folders per kind, typed paths, the page's own input, no Gtk-CRITICAL\n");
  }
  return g_failures == 0 ? 0 : 1;
}
