// Test tool: the GTK shell's file choosers under Xvfb. Each carries the title it was given and opens in the
// user's documents folder, then in the folder last used; a folder path typed into the location bar is taken
// by the accept button; a closed chooser leaves no Gtk-CRITICAL behind. Screenshots go to <artefact-dir>.
//   dravik-test-file-chooser <artefact-dir>    (HOME must name a folder the tool may fill)
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gtk_test_loop.h"
#include "platform/shell/web_shell.h"

namespace {

namespace fs = std::filesystem;
fs::path g_out;
int g_failures = 0;
int g_criticals = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "file chooser: %s\n", what.c_str());
    ++g_failures;
  }
}

GtkWindow* mapped_window(const std::string& title) {
  auto found = dravik_gtk_test::mapped_windows(title);
  return found.empty() ? nullptr : found.back();
}
void screenshot(const std::string& name) { dravik_gtk_test::screenshot(g_out / name); }
void poll(std::function<bool()> step, const std::string& what) {
  dravik_gtk_test::poll(std::move(step), what, [](const std::string& w) { check(false, "timed out: " + w); });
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
  const fs::path chosen = documents / "Sözleşmeler";
  fs::create_directories(chosen);
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n";
  g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                    [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
                      std::fprintf(stderr, "file chooser: Gtk-CRITICAL %s\n", message);
                      ++g_criticals;
                    },
                    nullptr);

  dravik_platform::ShellConfig config;
  config.serve = [](std::string_view) {
    return dravik_platform::SchemeResponse{200, "text/html", {}, "<!doctype html><title>x</title><p>Dravik</p>"};
  };
  auto shell = dravik_gtk_test::start_shell("file chooser", std::move(config), &argc, &argv);
  if (!shell) return 1;
  dravik_platform::WebShell& s = *shell;
  const dravik_platform::WindowSpec main_window = dravik_gtk_test::main_window_spec();
  if (!s.create_window(main_window)) return 1;

  std::optional<std::vector<std::string>> first;
  bool first_done = false;
  std::optional<std::vector<std::string>> second;
  bool second_done = false;
  const std::string folder_title = "İmzalanacak belgelerin klasörünü seçin";
  const std::string open_title = "İmzalanacak PDF belgesini seçin";
  int ticks = 0;
  poll([&] {
    if (++ticks < 3) return false;
    s.file_dialog("main", dravik_platform::DialogKind::Folder, folder_title, {}, {}, {}, [&](auto paths) {
      first = std::move(paths);
      first_done = true;
    });
    poll([&] {
      GtkWindow* dialog = mapped_window(folder_title);
      if (!dialog) return false;
      check(current_folder(dialog) == documents.string(), "the folder chooser opened in " + current_folder(dialog));
      // The user types the folder's path into the location bar.
      GtkWidget* widget = find_widget(GTK_WIDGET(dialog), GTK_TYPE_FILE_CHOOSER_WIDGET);
      check(widget != nullptr, "no chooser widget");
      if (widget) g_signal_emit_by_name(widget, "location-popup", chosen.c_str());
      poll([&, dialog] {
        GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        if (!accept || !gtk_widget_is_sensitive(accept)) return false;
        screenshot("file-chooser-typed-folder.png");
        gtk_button_clicked(GTK_BUTTON(accept));
        poll([&] {
          if (!first_done) return false;
          check(first && first->size() == 1 && first->front() == chosen.string(),
                "the typed folder was not taken: " + (first && !first->empty() ? first->front() : std::string("(none)")));
          s.file_dialog("main", dravik_platform::DialogKind::Open, open_title, {{"PDF Belgesi", {"*.pdf"}}}, {}, {},
                        [&](auto paths) {
                          second = std::move(paths);
                          second_done = true;
                        });
          poll([&] {
            GtkWindow* open = mapped_window(open_title);
            if (!open) return false;
            // The last choice was a folder inside Belgeler: the next chooser opens where it was taken.
            check(current_folder(open) == documents.string(), "the second chooser opened in " + current_folder(open));
            screenshot("file-chooser-open.png");
            gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_CANCEL);
            poll([&] {
              if (!second_done) return false;
              check(!second.has_value(), "a cancelled chooser answered a path");
              // Two idle turns: the deferred release of the chooser has run.
              poll([&, n = 0]() mutable { return ++n > 4 && (s.quit(0), true); }, "quit");
              return true;
            }, "the cancelled answer");
            return true;
          }, "the open chooser");
          return true;
        }, "the folder answer");
        return true;
      }, "the accept button");
      return true;
    }, "the folder chooser");
    return true;
  }, "start");
  s.run();
  check(g_criticals == 0, std::to_string(g_criticals) + " Gtk-CRITICAL messages");
  if (g_failures == 0) std::printf("file chooser: titles, start folders, a typed folder and no Gtk-CRITICAL\n");
  return g_failures == 0 ? 0 : 1;
}
