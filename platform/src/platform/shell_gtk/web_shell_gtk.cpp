// The window shell on GTK 3 + WebKitGTK 4.1, built as a module that only the windowed start-up opens.
#include "platform/shell/web_shell.h"

#include "platform/shell_gtk/pointer_refresh.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <openssl/crypto.h>

#include <cctype>
#include <map>

namespace dravik_platform {

namespace {

// on_scheme_request cuts an address by the length of this string after navigation_allowed has
// matched it against a prefix built in web_shell_rules.cpp, so both must be put together in the
// same way.
std::string origin_prefix(std::string_view scheme, std::string_view host) {
  return std::string(scheme) + "://" + std::string(host) + "/";
}

// "*.pdf" matches without regard to case: each letter becomes a class "[pP]".
std::string case_insensitive_pattern(const std::string& pattern) {
  // The pattern "*.pdf" comes out as "*.[pP][dD][fF]"; the star and the dot are copied as they
  // are.
  std::string out;
  for (char c : pattern) {
    // The character functions take unsigned char values; a negative char passed to them would be
    // undefined behaviour.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// State shared by the shell's methods and its GTK and WebKit callbacks. Signal handlers and posted
// tasks hold a plain pointer to it, so it stays at one heap address under GtkWebShell's
// unique_ptr. It has no lock: calls from other threads must go through post, which moves the work
// to the event-loop thread.
struct GtkWebShellImpl {
  ShellConfig config;
  WebKitWebContext* context = nullptr;
  // The two pointers are not counted references: GTK holds the top-level window, the window holds
  // its view, and on_window_destroy drops the entry when the window goes.
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Counts up for the life of the window; a page that loads well afterwards does not set it
    // back.
    int page_process_ends = 0;
  };
  std::map<std::string, Window> windows;
  int exit_code = 0;
  // True while run() is inside gtk_main. It guards gtk_main_quit, which needs a running loop.
  bool running = false;
  // Set just before gtk_main_quit, so that the loop is told to stop once, and read by
  // on_window_delete, which then closes windows without asking the program.
  bool quitting = false;
  // A GTK chooser makes GTK's recent-files list, which watches its file for the rest of the process.
  bool recent_list_made = false;
  // Per place (documents, templates, trusted roots, card modules…): the folder of the file (or the folder)
  // the user last chose in a dialog of that place in this run. A module chosen in a system folder does not
  // send the next "Aç" there. (A type of this module's own: a map of standard types alone would export its
  // template functions from the module.)
  struct Folder {
    std::string path;
  };
  std::map<std::string, Folder> last_folders;

  // A chooser opens in `preferred` when the caller knows where the file belongs (the signed copy beside its
  // document, a report beside the signed files), else in the folder last used for its place, else in the
  // user's documents folder, else in the home folder: never in "Recent" or in the program's working folder.
  void open_in_start_folder(GtkFileChooser* chooser, const std::string& preferred, const std::string& place) const {
    const auto is_folder = [](const std::string& f) { return !f.empty() && g_file_test(f.c_str(), G_FILE_TEST_IS_DIR); };
    std::string folder = preferred;
    if (!is_folder(folder)) {
      auto it = last_folders.find(place);
      folder = it == last_folders.end() ? std::string() : it->second.path;
    }
    // Tested again because the remembered folder may have been removed since, or there was none:
    // the empty string fails the test too.
    if (!is_folder(folder)) {
      const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
      // The documents folder may be unset, in which case GLib returns null, so the pointer is
      // tested before its use.
      folder = documents && g_file_test(documents, G_FILE_TEST_IS_DIR) ? documents : g_get_home_dir();
    }
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  }

  // Keeps the parent directory of the path: "/home/u/a.pdf" is remembered as "/home/u".
  // g_path_get_dirname returns a new string, which is copied into the map and then freed.
  void remember_folder_of(const std::string& path, const std::string& place) {
    gchar* folder = g_path_get_dirname(path.c_str());
    last_folders[place] = Folder{folder};
    g_free(folder);
  }

  void show_file_dialog(const std::string& parent, DialogKind kind, const std::string& title,
                        const std::vector<FileFilterSpec>& filters, const std::string& suggested_name,
                        const std::string& start_folder, const std::string& place,
                        std::function<void(std::optional<std::vector<std::string>>)> done);

  std::string prefix() const { return origin_prefix(config.scheme, config.host); }

  // The result points into the map. Adding other windows leaves it valid, but erasing this one
  // does not, so it must not be kept across a call that may destroy the window.
  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }

  // Searches by view pointer, since WebKit's callbacks know the view and not the label. A view
  // that is not in the map gives the empty label.
  std::string label_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows) {
      if (w.view == view) return label;
    }
    return {};
  }

  // The tests depend on their order: the address must be non-null before download_allowed reads
  // it, and an empty download_window must be refused before the comparison, since label_of also
  // answers with an empty label for an unknown view.
  bool may_download(WebKitWebView* view, const char* uri) const {
    return uri && !config.download_window.empty() && view && label_of(view) == config.download_window &&
           download_allowed(uri, config.scheme, config.host);
  }
};

namespace {

// What a script message handler needs to find its window. It carries the label and not a Window
// pointer, so a message that comes after the window has gone finds nothing and is dropped.
struct MessageTarget {
  GtkWebShellImpl* impl;
  std::string label;
};

// GLib calls this when the signal's closure is finalised, so the target lives as long as the
// connection that uses it.
void free_message_target(gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  auto* w = target->impl->find(target->label);
  // Checked before the text is taken out of the JavaScript value: without a window or a receiver
  // no copy is made that would need wiping.
  if (!w || !target->impl->config.on_message) return;
  if (!jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  if (!raw) return;
  std::string text(raw);
  // The message may hold a secret. g_free does not clear memory, so WebKit's copy is wiped before
  // it is released; the length is that of the C string just copied.
  OPENSSL_cleanse(raw, text.size());
  g_free(raw);
  const char* uri = webkit_web_view_get_uri(w->view);
  // Judged by the address the view shows when the message is handled. A missing address counts as
  // foreign, and the message is still delivered with the flag false, so the receiver must look at
  // it.
  const bool own = uri && navigation_allowed(uri, target->impl->config.scheme, target->impl->config.host);
  // Each window holds one web view under the window's own label.
  target->impl->config.on_message(target->label, target->label, own, text);
  // The receiver gets the text by reference and may have wiped or moved it already; whatever
  // length remains is wiped here. The window pointer is not used after the call, since the
  // receiver may have closed the window.
  OPENSSL_cleanse(text.data(), text.size());
}

// The page changed under the pointer (see pointer_refresh.h); the message carries nothing.
void on_pointer_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  if (auto* w = target->impl->find(target->label)) refresh_pointer(GTK_WIDGET(w->view));
}

// Returning TRUE tells WebKit that the decision has been made, so a branch that returns it must
// first use, ignore or download. FALSE leaves the decision to WebKit's default.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<GtkWebShellImpl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      // WebKitGTK has no download bar: a page saves a file it made itself by opening its blob: address,
      // which becomes a download; whether it is kept is decided once more when it starts.
      if (uri && download_allowed(uri, impl->config.scheme, impl->config.host)) {
        // Blob addresses have their own branch because they start with "blob:" and would fail the
        // origin test below. The same address is downloaded from the download window and ignored,
        // with a report, from another one. As an ignored action starts no download,
        // on_download_started does not report it a second time.
        if (impl->may_download(view, uri)) {
          webkit_policy_decision_download(decision);
        } else {
          webkit_policy_decision_ignore(decision);
          if (impl->config.on_download_refused) impl->config.on_download_refused(impl->label_of(view), uri);
        }
      } else if (uri && navigation_allowed(uri, impl->config.scheme, impl->config.host)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // Links and scripts that ask for a new window are dropped whatever their address; windows are
    // made by create_window.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other kinds, such as the decision on a response, take WebKit's default course.
    default:
      return FALSE;
  }
}

// Null tells WebKit that no view was made for the request, so window.open yields no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Defined beside the file dialogs it opens.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data);

// Asks where to save on the download window; the dialog runs modally until the user answers.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* impl = static_cast<GtkWebShellImpl*>(data);
  // The window may have gone by now; the dialog is then shown without a parent.
  auto* w = impl->find(impl->config.download_window);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Kaydet", w ? GTK_WINDOW(w->window) : nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  impl->recent_list_made = true;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // The empty place is a folder memory like the others, so downloads share it with file dialogs
  // opened with an empty place.
  impl->open_in_start_folder(chooser, impl->config.download_start_folder ? impl->config.download_start_folder() : std::string(), {});
  // The chooser wants a bare file name, so directory parts of the page's suggestion are cut off
  // first.
  gtk_file_chooser_set_current_name(chooser, offered_file_name(suggested ? suggested : "", "indirilen").c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Running the dialog spins the event loop, in which the download may end or be dropped by
  // WebKit. This reference keeps the object alive for the calls after the dialog.
  g_object_ref(download);
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  char* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(chooser) : nullptr;
  if (uri) {
    // The destination is handed to WebKit as a URI; the local path is decoded just to remember its
    // folder, and a URI that does not convert leaves that memory unchanged.
    if (gchar* chosen = g_filename_from_uri(uri, nullptr, nullptr)) {
      impl->remember_folder_of(chosen, {});
      g_free(chosen);
    }
    // The dialog already asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    // Reached when the user dismisses the dialog, or when the chooser gives no address.
    webkit_download_cancel(download);
  }
  g_object_unref(download);
  g_object_unref(dialog);
  // TRUE ends the signal's handling here, so WebKit does not choose a destination itself.
  return TRUE;
}

// Connected to the context, so it sees downloads from the views that share it, including those
// that did not come through the blob branch of on_decide_policy. It applies the same may_download
// test.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<GtkWebShellImpl*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!impl->may_download(view, uri)) {
    webkit_download_cancel(download);
    if (impl->config.on_download_refused) impl->config.on_download_refused(impl->label_of(view), uri ? uri : "");
    return;
  }
  // Connected after the test has passed, so a refused download does not open a save dialog.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), impl);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkWebShellImpl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The request must be finished on either path, with an error here or with a response below;
  // otherwise the page would go on waiting for it.
  if (!uri || !navigation_allowed(uri, impl->config.scheme, impl->config.host) || !impl->config.serve) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The path part as received, without query or fragment.
  std::string_view rest(uri + impl->prefix().size() - 1);
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  // The path is a view into the request's own address string, so `serve` must copy it if it needs
  // it after returning.
  SchemeResponse r = impl->config.serve(rest);

  // g_bytes_new copies the body, because WebKit reads the stream after this function has returned
  // and the local response is gone.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  // Setting the headers on the response hands their ownership over, which is why they are not
  // released with the other objects below.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Heap box that carries a C++ function through GLib's untyped data pointer.
struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  if (p->fn) p->fn();
  // Removing the source makes the task run once; GLib then calls free_posted. The box is also
  // freed when the source is destroyed without having run.
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Data of the two window signals. The "destroy" and "delete-event" connections have a tag of their
// own, so either closure can free its tag without regard to the other.
struct WindowTag {
  GtkWebShellImpl* impl;
  std::string label;
};

// Page processes that end on their own, per window, before the shell stops loading the page again: a page
// that takes its process down at every load would otherwise be loaded for ever.
constexpr int kPageReloadsPerWindow = 3;

// The web process of a window's page is gone (a crash in a library it draws with, its memory limit): the page
// with all it showed is gone with it, and the window would stay frozen on its last picture, the page's calls and
// drawings never answered. The page is loaded again, and the program is told.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* impl = static_cast<GtkWebShellImpl*>(data);
  // Ended through the API on purpose: the one who ended it decides what comes next.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const std::string label = impl->label_of(view);
  auto* w = impl->find(label);
  // The window may have been destroyed already, and its view then has no label; there is nothing
  // left to reload.
  if (!w) return;
  // With a limit of 3, the first, second and third end reload the page; the fourth makes the count
  // 4, and the page stays down.
  const bool reloading = ++w->page_process_ends <= kPageReloadsPerWindow;
  const std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  // Told before the reload, so the program learns that the old page is lost before the new one can
  // send messages.
  if (impl->config.on_page_process_ended) impl->config.on_page_process_ended(label, why, reloading);
  if (reloading) webkit_web_view_reload(view);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  GtkWebShellImpl* impl = tag->impl;
  std::string label = tag->label;
  // Erased before the program is told: inside the callback the label is free already, and a new
  // window may take it.
  impl->windows.erase(label);
  // The map is tested for emptiness after this call, so a window the program opens here keeps the
  // loop running.
  if (impl->config.on_window_closed) impl->config.on_window_closed(label);
  // The program ends when its last window is gone.
  if (impl->windows.empty() && impl->running && !impl->quitting) {
    impl->quitting = true;
    gtk_main_quit();
  }
}

void free_window_tag(gpointer data, GClosure*) { delete static_cast<WindowTag*>(data); }

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  GtkWebShellImpl* impl = tag->impl;
  // FALSE lets GTK go on and destroy the window; TRUE stops the close. During a quit, windows are
  // not held back.
  if (!impl->config.on_close_request || impl->quitting) return FALSE;
  auto* w = impl->find(tag->label);
  // A page that hangs could never answer: its window closes as it always did.
  if (!w || !webkit_web_view_get_is_web_process_responsive(w->view)) return FALSE;
  return impl->config.on_close_request(tag->label) ? TRUE : FALSE;
}

}  // namespace

// Thin front over GtkWebShellImpl, which holds the state. The methods that other threads may call
// wrap their work in post; the rest touch GTK directly and belong to the event-loop thread.
class GtkWebShell final : public WebShell {
 public:
  explicit GtkWebShell(std::unique_ptr<GtkWebShellImpl> impl) : impl_(std::move(impl)) {}
  ~GtkWebShell() override;

  bool create_window(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override;
  bool visible(const std::string& label) const override;
  void bring_forward(const std::string& label) override;
  std::optional<MonitorArea> primary_monitor() const override;
  void show(const std::string& label) override;
  void focus(const std::string& label) override;
  void close(const std::string& label) override;
  void deliver(const std::string& label, std::string message) override;
  void post(std::function<void()> fn) override;
  void quit(int code) override;
  int run() override;
  void file_dialog(const std::string& parent, DialogKind kind, const std::string& title,
                   const std::vector<FileFilterSpec>& filters, const std::string& suggested_name,
                   const std::string& start_folder, const std::string& place,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void message_dialog(const std::string& parent, MessageLevel level, const std::string& title,
                      const std::string& text, std::function<void()> done) override;
  void confirm_dialog(const std::string& parent, const std::string& title, const std::string& text,
                      std::function<void(bool)> done, const std::string& confirm_label,
                      const std::string& decline_label) override;

 private:
  std::unique_ptr<GtkWebShellImpl> impl_;
};

GtkWebShell::~GtkWebShell() {
  if (!impl_) return;
  // Destroying a window runs on_window_destroy, which erases it from the map; looping over the map
  // itself would leave the iterator on an erased entry.
  auto windows = impl_->windows;
  // Cleared first, so that the end of the last window does not call gtk_main_quit when no loop is
  // running.
  impl_->running = false;
  for (auto& [label, w] : windows) gtk_widget_destroy(w.window);
  // Released after the windows, whose views were built on this context.
  if (impl_->context) g_object_unref(impl_->context);
}

std::expected<std::unique_ptr<WebShell>, std::string> create_gtk_shell(ShellConfig config, int* argc, char*** argv) {
  // Unlike gtk_init, the check variant returns false without a display instead of ending the
  // process, so the caller gets an error text.
  if (!gtk_init_check(argc, argv)) return std::unexpected(std::string("shell: cannot open the display"));
  auto impl = std::make_unique<GtkWebShellImpl>();
  impl->config = std::move(config);
  impl->context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  // Marks pages of the scheme as secure, so WebKit does not treat them as plain insecure content;
  // the next call lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, impl->config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, impl->config.scheme.c_str());
  // The raw pointer stays valid when the unique_ptr moves into GtkWebShell below, as moving it
  // does not move the object. Registration comes before a view exists, so the first load finds its
  // handler.
  webkit_web_context_register_uri_scheme(impl->context, impl->config.scheme.c_str(), on_scheme_request,
                                         impl.get(), nullptr);
  g_signal_connect(impl->context, "download-started", G_CALLBACK(on_download_started), impl.get());
  return std::unique_ptr<WebShell>(new GtkWebShell(std::move(impl)));
}

bool GtkWebShell::create_window(const WindowSpec& spec) {
  // A label names one window: a second request for it changes nothing and returns false.
  if (impl_->find(spec.label)) return false;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top ? TRUE : FALSE);
  // GTK shrinks a fixed-size window to what its content asks for and passes over the default size,
  // so the size is requested outright.
  if (!spec.resizable) gtk_widget_set_size_request(window, spec.width, spec.height);
  if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(window), spec.label.c_str());
  if (spec.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = (*spec.min_size)[0];
    geometry.min_height = (*spec.min_size)[1];
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  const auto& icon = impl_->config.icon_rgba;
  const int n = impl_->config.icon_size;
  // A 32-pixel icon must have 32 x 32 x 4 = 4096 bytes; a buffer of another length sets no icon.
  // The cast makes the product size_t, so it does not overflow int.
  if (n > 0 && icon.size() == static_cast<std::size_t>(n) * n * 4) {
    GBytes* b = g_bytes_new(icon.data(), icon.size());
    // Eight bits per sample with alpha; the row length is n * 4, 128 bytes for 32 pixels, with no
    // padding between rows.
    GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
    gtk_window_set_icon(GTK_WINDOW(window), pix);
    g_object_unref(pix);
    g_bytes_unref(b);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Added to the content manager before the view exists, so that the first page has it as well.
  // Embedded frames do not get it.
  if (!impl_->config.init_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(impl_->config.init_script.c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // Makes window.webkit.messageHandlers.dravik appear in the page. The signal detail below must
  // end in the same name, or the messages would reach no handler.
  webkit_user_content_manager_register_script_message_handler(ucm, "dravik");
  g_signal_connect_data(ucm, "script-message-received::dravik", G_CALLBACK(on_script_message),
                        new MessageTarget{impl_.get(), spec.label}, free_message_target, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(ucm, kPointerRefreshHandler);
  // The signal name is built from the constant used for registration, so the two cannot drift
  // apart. The temporary string lives until the call ends, and GLib does not need it later.
  g_signal_connect_data(ucm, (std::string("script-message-received::") + kPointerRefreshHandler).c_str(),
                        G_CALLBACK(on_pointer_message), new MessageTarget{impl_.get(), spec.label}, free_message_target,
                        GConnectFlags(0));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Leaves the web inspector off; the settings below also close file addresses to scripts, stop
  // script-made windows and keep console text off standard output.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  // The context and the content manager can be given to a web view at construction alone, hence
  // g_object_new with properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                            "user-content-manager", ucm, "settings", settings, nullptr));
  // The view holds its own references to both objects, so the creator's are dropped. The content
  // manager, and with it the message targets, then goes when the view lets go of it.
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl_.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), impl_.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl_.get());
  redraw_when_tooltip_leaves(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_window_destroy), new WindowTag{impl_.get(), spec.label},
                        free_window_tag, GConnectFlags(0));
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_window_delete), new WindowTag{impl_.get(), spec.label},
                        free_window_tag, GConnectFlags(0));

  // Entered before the page is loaded, because the message and page-process handlers find the
  // window through this map and would drop whatever came earlier.
  impl_->windows[spec.label] = GtkWebShellImpl::Window{window, view, 0};
  if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show(GTK_WIDGET(view));
  if (spec.visible) gtk_widget_show(window);
  if (spec.focused) {
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  std::string uri = impl_->prefix() + spec.path;
  webkit_web_view_load_uri(view, uri.c_str());
  return true;
}

bool GtkWebShell::exists(const std::string& label) const { return impl_->find(label) != nullptr; }

bool GtkWebShell::visible(const std::string& label) const {
  auto* w = impl_->find(label);
  // Reads the widget's own visible flag, so a minimised window still counts as visible; an unknown
  // label gives false.
  return w && gtk_widget_get_visible(w->window);
}

void GtkWebShell::bring_forward(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return;
  // Un-minimising comes before presenting, and the view takes the focus last, once its window is
  // shown and raised.
  gtk_window_deiconify(GTK_WINDOW(w->window));
  gtk_widget_show(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
}

std::optional<MonitorArea> GtkWebShell::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  // Some display systems, Wayland among them, may name no primary monitor; callers must handle the
  // empty answer.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // GDK gives the area in logical pixels; the scale turns it into physical ones.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // A work area 1040 logical pixels high at scale 2 is reported as 2080 physical pixels with scale
  // 2.
  return MonitorArea{static_cast<double>(area.height) * scale, static_cast<double>(scale)};
}

// g_idle_add_full may be called from another thread. Tasks share one priority, so they run in the
// order they were posted: a show followed by a deliver stays in that order. The function does not
// run inline, not even when the caller is on the event-loop thread.
void GtkWebShell::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
}

void GtkWebShell::show(const std::string& label) {
  // The label is copied and looked up when the task runs, not when it is posted, so a window
  // closed in between makes this a no-op.
  post([impl = impl_.get(), label] {
    if (auto* w = impl->find(label)) gtk_widget_show(w->window);
  });
}

void GtkWebShell::focus(const std::string& label) {
  post([impl = impl_.get(), label] {
    if (auto* w = impl->find(label)) gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkWebShell::close(const std::string& label) {
  post([impl = impl_.get(), label] {
    // Destroys the window outright: no "delete-event" is sent, so on_close_request is not asked.
    // on_window_destroy then does the clean-up.
    if (auto* w = impl->find(label)) gtk_widget_destroy(w->window);
  });
}

void GtkWebShell::deliver(const std::string& label, std::string message) {
  post([impl = impl_.get(), label, message = std::move(message)]() mutable {
    auto* w = impl->find(label);
    if (!w) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // The message travels as the named argument "m" and is not pasted into the script text, so it
    // needs no escaping. It must be valid UTF-8, and it ends at its first NUL because it is passed
    // as a C string.
    g_variant_dict_insert_value(&dict, "m", g_variant_new_string(message.c_str()));
    GVariant* args = g_variant_dict_end(&dict);
    // The dictionary is a floating variant that this call takes over, so it is not released here.
    // With no callback given, the script's result and errors are not reported; a page without the
    // receiving object ignores the message.
    webkit_web_view_call_async_javascript_function(
        w->view, "if (window.__DRAVIK_IPC__) window.__DRAVIK_IPC__.__deliver(m);", -1, args, nullptr, nullptr,
        nullptr, nullptr, nullptr);
  });
}

void GtkWebShell::quit(int code) {
  post([impl = impl_.get(), code] {
    // Stored before the test, so a later quit still replaces the exit code although the loop is
    // stopped once.
    impl->exit_code = code;
    if (impl->running && !impl->quitting) {
      impl->quitting = true;
      gtk_main_quit();
    }
  });
}

int GtkWebShell::run() {
  impl_->running = true;
  // Blocks until quit or the last window's end calls gtk_main_quit. In the latter case the exit
  // code keeps its initial 0 unless a quit had set it.
  gtk_main();
  impl_->running = false;
  // GTK keeps the recent-files list its choosers made until the process ends, watching its file through a GIO
  // file monitor. Once the loop has ended nothing reads the list again: disposing it now cancels that monitor
  // (and writes an entry a chooser added just before the end) before the program's last step.
  if (impl_->recent_list_made) g_object_run_dispose(G_OBJECT(gtk_recent_manager_get_default()));
  return impl_->exit_code;
}

namespace {

// Carries a file dialog's callback and folder memory from show_file_dialog to the response
// handler, which deletes it; the dialog is expected to answer once.
struct FileDialogState {
  GtkWebShellImpl* impl = nullptr;
  std::string place;
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FileDialogState*>(data);
  // Stays empty for a cancel, which lets the caller tell it apart from an accepted list of paths.
  std::optional<std::vector<std::string>> result;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // Both the list and its strings belong to the caller, so the strings are freed in the loop and
    // the list after it.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    // In a multiple choice the first file's folder stands for the whole selection. A choice
    // without a local path leaves the remembered folder alone.
    if (!paths.empty()) state->impl->remember_folder_of(paths.front(), state->place);
    // A chosen place without a local path (a network location): its URI, so that the caller can say that it
    // cannot save there instead of taking the choice for a cancel.
    if (paths.empty()) {
      GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
      for (GSList* it = uris; it; it = it->next) {
        paths.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(uris);
    }
    result = std::move(paths);
  }
  // The callback is moved out and the state freed before the call, so the callback may open
  // another dialog or close the window without touching this state.
  auto done = std::move(state->done);
  delete state;
  // GTK still hides the dialog after this handler returns: dropping the last reference here left it a
  // destroyed object, and every closed chooser printed a Gtk-CRITICAL. The reference goes once GTK is done.
  g_idle_add(
      [](gpointer d) -> gboolean {
        g_object_unref(d);
        return G_SOURCE_REMOVE;
      },
      dialog);
  if (done) done(std::move(result));
}

// Shared by message_dialog and confirm_dialog; the bool is true for OK or Yes.
struct MessageState {
  std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageState*>(data);
  auto done = std::move(state->done);
  delete state;
  // Destroyed before the callback runs, so a dialog opened from the callback does not stack on
  // this one.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the dialog without a button sends another response code, which counts as a refusal.
  if (done) done(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
}

}  // namespace

// Returns as soon as the dialog is shown; the choice arrives later through `done`, on the
// event-loop thread. It sits in the shared state and not in GtkWebShell because
// on_run_file_chooser, which has just that pointer, opens the same dialog.
void GtkWebShellImpl::show_file_dialog(const std::string& parent, DialogKind kind, const std::string& title,
                                       const std::vector<FileFilterSpec>& filters, const std::string& suggested_name,
                                       const std::string& start_folder, const std::string& place,
                                       std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto* w = find(parent);
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (kind == DialogKind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (kind == DialogKind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), w ? GTK_WINDOW(w->window) : nullptr,
                                                             action, nullptr, nullptr);
  recent_list_made = true;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Asks the chooser for local files. The response handler still has a branch for choices that
  // come back without a local path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  open_in_start_folder(chooser, start_folder, place);
  if (kind == DialogKind::OpenMultiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (kind == DialogKind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  }
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // GTK's patterns respect case, so each is widened to match "A.PDF" as well as "a.pdf".
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(p).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* state = new FileDialogState{this, place, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

// A page's file input opens the program's own chooser (title, filters and folder memory from the program)
// instead of WebKit's, which is titled in English, opens on "Recent", filters nothing and left a destroyed
// dialog behind when it closed on a file. Only local files are handed to the page.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
  auto* impl = static_cast<GtkWebShellImpl*>(data);
  // FALSE leaves the request to WebKit's own chooser.
  if (!impl->config.page_file_chooser) return FALSE;
  std::vector<std::string> types;
  // The list ends in a null pointer and may itself be null when the input names no types; the
  // program is then asked with an empty list.
  if (const gchar* const* m = webkit_file_chooser_request_get_mime_types(request)) {
    for (; *m; ++m) types.emplace_back(*m);
  }
  PageFileChooser spec = impl->config.page_file_chooser(types);
  const DialogKind kind = webkit_file_chooser_request_get_select_multiple(request) ? DialogKind::OpenMultiple
                                                                                   : DialogKind::Open;
  // The answer comes after this handler has returned, so the request is held until the callback
  // below has selected or cancelled, and is released there.
  g_object_ref(request);
  impl->show_file_dialog(impl->label_of(view), kind, spec.title, spec.filters, {}, {}, spec.place,
                         [request](std::optional<std::vector<std::string>> paths) {
                           // Holds borrowed pointers into `paths`, which stays alive until the
                           // callback returns.
                           std::vector<const gchar*> local;
                           if (paths) {
                             for (const auto& p : *paths) {
                               // on_file_dialog_response may deliver URIs in place of paths; a
                               // local path starts with a slash and a URI does not.
                               if (!p.empty() && p.front() == '/') local.push_back(p.c_str());
                             }
                           }
                           if (local.empty()) {
                             // A cancelled dialog and a choice with nothing local both end here:
                             // the request must be answered, or the page's input would keep
                             // waiting.
                             webkit_file_chooser_request_cancel(request);
                           } else {
                             // WebKit reads the array up to a null pointer.
                             local.push_back(nullptr);
                             webkit_file_chooser_request_select_files(request, local.data());
                           }
                           g_object_unref(request);
                         });
  return TRUE;
}

}  // namespace

void GtkWebShell::file_dialog(const std::string& parent, DialogKind kind, const std::string& title,
                           const std::vector<FileFilterSpec>& filters, const std::string& suggested_name,
                           const std::string& start_folder, const std::string& place,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
  impl_->show_file_dialog(parent, kind, title, filters, suggested_name, start_folder, place, std::move(done));
}

void GtkWebShell::message_dialog(const std::string& parent, MessageLevel level, const std::string& title,
                              const std::string& text, std::function<void()> done) {
  auto* w = impl_->find(parent);
  GtkMessageType type = level == MessageLevel::Error     ? GTK_MESSAGE_ERROR
                        : level == MessageLevel::Warning ? GTK_MESSAGE_WARNING
                                                         : GTK_MESSAGE_INFO;
  // The text is passed through "%s", so a percent sign in it is shown and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(w ? GTK_WINDOW(w->window) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Wraps the callback to fit the shared response handler; the outcome is dropped, so `done` runs
  // however the dialog is answered.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new MessageState{[done = std::move(done)](bool) {
                     if (done) done();
                   }});
  gtk_widget_show(dialog);
}

void GtkWebShell::confirm_dialog(const std::string& parent, const std::string& title, const std::string& text,
                              std::function<void(bool)> done, const std::string& confirm_label,
                              const std::string& decline_label) {
  auto* w = impl_->find(parent);
  // One label alone is not enough: the dialog then falls back to GTK's Yes and No buttons.
  const bool labelled = !confirm_label.empty() && !decline_label.empty();
  GtkWidget* dialog = gtk_message_dialog_new(w ? GTK_WINDOW(w->window) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, labelled ? GTK_BUTTONS_NONE : GTK_BUTTONS_YES_NO,
                                             "%s", text.c_str());
  if (labelled) {
    // The custom buttons reuse the Yes and No response codes, so on_message_response needs no case
    // for them. The default is the declining one: pressing Enter at once does not confirm.
    gtk_dialog_add_button(GTK_DIALOG(dialog), decline_label.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), confirm_label.c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageState{std::move(done)});
  gtk_widget_show(dialog);
}

}  // namespace dravik_platform

// The module's one exported function (the rest is hidden), looked up by the shell loader.
extern "C" __attribute__((visibility("default"))) bool dravik_web_shell_create(
    dravik_platform::ShellConfig* config, int* argc, char*** argv,
    std::unique_ptr<dravik_platform::WebShell>* shell, std::string* error) {
  // Moves the caller's configuration out, so it must not be used again, even when creation fails.
  auto made = dravik_platform::create_gtk_shell(std::move(*config), argc, argv);
  if (!made) {
    *error = made.error();
    return false;
  }
  *shell = std::move(*made);
  return true;
}
