// Test tool: shows the two native dialogs of the trust-root commands through the GTK host on a real window
// under Xvfb, checks their titles, buttons, filter and owner, and writes a screenshot of each.
//   dravik-test-trust-dialogs <artefact-dir>
#include <gtk/gtk.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/gtk_host.h"
#include "commands/trust_root_add.h"
#include "gtk_test_loop.h"
#include "kit/cert_factory.h"

namespace {

namespace cmd = dravik_zozo_derez::commands;

std::filesystem::path g_out;
int g_failures = 0;

// A failed check is counted and the run goes on, so one run can report several problems; main
// turns the count into the exit code.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "trust dialogs: %s\n", what.c_str());
    ++g_failures;
  }
}

// Walks the widget tree depth first, so labels come out in the order GTK lists the children.
// Buttons without a label are skipped. Only the list is freed, as the children still belong to
// their container.
void collect_buttons(GtkWidget* w, std::vector<std::string>& labels) {
  if (GTK_IS_BUTTON(w)) {
    if (const char* l = gtk_button_get_label(GTK_BUTTON(w))) labels.emplace_back(l);
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) collect_buttons(GTK_WIDGET(c->data), labels);
    g_list_free(children);
  }
}

// Titles must match exactly, and a window that exists but is not yet mapped does not count. The
// result is borrowed from GTK, and null means not shown yet.
GtkWindow* mapped_window(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    auto* w = GTK_WINDOW(t->data);
    const char* wt = gtk_window_get_title(w);
    if (wt && title == wt && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
  }
  g_list_free(tops);
  return found;
}

void screenshot(const std::string& name) {
  GdkWindow* root = gdk_get_default_root_window();
  // Captures the whole root window, so everything visible on the display is in the picture, not
  // just the dialog.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  check(shot != nullptr, "no screenshot of " + name);
  if (!shot) return;
  check(gdk_pixbuf_save(shot, (g_out / name).c_str(), "png", nullptr, nullptr), "cannot save " + name);
  g_object_unref(shot);
}

// Polls on the event loop until `title` is mapped (and drawn once more), then runs `then` on it.
void when_mapped(const std::string& title, std::function<void(GtkWindow*)> then) {
  // Lives on the heap because when_mapped returns before the timer first fires. The timer callback
  // owns it and deletes it on the one path that removes the source.
  struct Wait {
    std::string title;
    std::function<void(GtkWindow*)> then;
    int seen = 0;
  };
  g_timeout_add(50, [](gpointer data) -> gboolean {
    auto* wait = static_cast<Wait*>(data);
    GtkWindow* w = mapped_window(wait->title);
    if (!w) return G_SOURCE_CONTINUE;
    // One more tick after mapping so the dialog has been painted.
    if (wait->seen++ == 0) return G_SOURCE_CONTINUE;
    // The callable is stored inside the Wait, so it must finish before the delete. It may call
    // when_mapped again, which starts a separate timer with its own Wait.
    wait->then(w);
    delete wait;
    return G_SOURCE_REMOVE;
  }, new Wait{title, std::move(then)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dravik-test-trust-dialogs <artefact-dir>\n");
    return 2;
  }
  g_out = argv[1];
  std::filesystem::create_directories(g_out);
  dravik_platform::ShellConfig config;
  // Every path gets the same small page, since the checks look only at native windows.
  config.serve = [](std::string_view) {
    return dravik_platform::SchemeResponse{200, "text/html", {}, "<!doctype html><title>Dravik</title><p>Dravik</p>"};
  };
  auto shell = dravik_gtk_test::start_shell("trust dialogs", std::move(config), &argc, &argv);
  if (!shell) return 1;
  dravik_platform::WebShell& s = *shell;
  dravik_zozo_derez::app::GtkHost host(s);
  const dravik_platform::WindowSpec main_window = dravik_gtk_test::main_window_spec("Dravik");
  if (!s.create_window(main_window)) return 1;

  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // Valid from an hour before now to a day after (3600 and 86400 seconds), so the certificate is
  // current while the test runs.
  const dravik_test::Issued root = dravik_test::make_ca({{"C", "TR"}, {"CN", "Deneme Kök"}}, now - 3600, now + 86400);
  std::optional<bool> confirmed;
  // The outer optional tells whether the picker's callback ran, the inner one whether it delivered
  // paths. A cancelled picker must therefore leave the outer set and the inner empty.
  std::optional<std::optional<std::vector<std::string>>> picked;

  // The callbacks here capture locals of main by reference, which works because main stays in
  // s.run() while they fire.
  host.confirm_dialog("main", std::string(cmd::kConfirmTitle), cmd::root_confirm_text(root.der),
                      {std::string(cmd::kConfirmYes), std::string(cmd::kConfirmNo)},
                      [&](bool yes) { confirmed = yes; });
  when_mapped(std::string(cmd::kConfirmTitle), [&](GtkWindow* dialog) {
    std::vector<std::string> labels;
    collect_buttons(GTK_WIDGET(dialog), labels);
    // Vector equality makes order and count part of the check: swapped buttons fail, and so does a
    // third labelled one.
    check(labels == std::vector<std::string>{"Vazgeç", "Evet, ekle"}, "confirmation buttons");
    GtkWindow* owner = gtk_window_get_transient_for(dialog);
    check(owner && gtk_window_get_title(owner) && std::string(gtk_window_get_title(owner)) == "Dravik",
          "the confirmation is not owned by the main window");
    screenshot("trust-confirm.png");
    // Stands in for a click on the confirming button. It comes after the checks and the screenshot
    // because those need the dialog still open.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);

    dravik_zozo_derez::ipc::FileDialogOptions options;
    options.title = "Kök sertifika seç";
    options.filters.push_back({"Sertifika", {"*.crt", "*.pem", "*.der", "*.cer"}});
    host.open_file_dialog("main", options, [&](std::optional<std::vector<std::string>> paths) {
      picked = std::move(paths);
      // The picker's answer ends the event loop, so the checks after s.run() see both results.
      s.quit(0);
    });
    // Registered from inside the first dialog's step, so the two dialogs are handled one after the
    // other.
    when_mapped("Kök sertifika seç", [&](GtkWindow* chooser) {
      GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
      check(filter && gtk_file_filter_get_name(filter) && std::string(gtk_file_filter_get_name(filter)) == "Sertifika",
            "picker filter");
      check(gtk_window_get_transient_for(chooser) != nullptr, "the picker has no owner");
      screenshot("trust-picker.png");
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    });
  });
  s.run();
  // Comparing the optional with true fails both for a false answer and for no answer at all.
  check(confirmed == true, "the confirming button did not answer true");
  check(picked.has_value() && !picked->has_value(), "a cancelled picker did not answer none");
  return g_failures == 0 ? 0 : 1;
}
