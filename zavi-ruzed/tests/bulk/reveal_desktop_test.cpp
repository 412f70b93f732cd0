// bulk_reveal against the desktop: a fake org.freedesktop.FileManager1 on the
// private session bus and an xdg-open on PATH that records its arguments.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bulk/reveal.h"
#include "kit/wait_until.h"
#include "platform/desktop/show_items.h"

namespace {

using namespace dravik_zozo_derez::bulk;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Parsed by the constructor, which registers the first interface in it. The argument types must
// stay in step with the "(as&s)" that on_call unpacks.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// Owns org.freedesktop.FileManager1 on its own connection and main loop thread.
class FakeFileManager {
 public:
  // Sets up in a fixed order: push the context, connect, register the object, take the name, then
  // start the loop thread. GDBus delivers method calls to the context that was the thread default
  // at registration, so pushing it later would send them to a loop nobody runs here. The name
  // request is synchronous, so a test can call the manager as soon as the constructor returns.
  explicit FakeFileManager(bool fail) : fail_(fail) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a bus the test is marked failed and the constructor returns early. No thread is
    // started and conn_ stays null, and the destructor checks both.
    if (!conn_) {
      ADD_FAILURE() << "no session bus: " << (error ? error->message : "");
      if (error) g_error_free(error);
      g_main_context_pop_thread_default(context_);
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(conn_, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) {
      guint32 code = 0;
      g_variant_get(r, "(u)", &code);
      EXPECT_EQ(code, 1u);  // primary owner
      g_variant_unref(r);
    }
    // A thread default must be popped by the thread that pushed it. The loop thread then pushes
    // the same context for itself.
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~FakeFileManager() {
    // The loop is stopped and joined first, so on_call can no longer touch the members while they
    // are being torn down.
    if (thread_.joinable()) {
      g_main_loop_quit(loop_);
      thread_.join();
    }
    if (conn_) {
      // g_bus_get_sync hands out a connection shared within the process, so dropping the reference
      // need not close it. The object and the name are given up explicitly, otherwise the next
      // test could still find a file manager on the bus.
      g_dbus_connection_unregister_object(conn_, registration_);
      g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Returns a copy taken under the lock, since on_call appends from the loop thread.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Runs on the loop thread. It flattens a call to one string, the method, a colon and then the
  // URIs with a space before each, and stores it before answering. A caller that has its reply can
  // therefore read calls() without waiting.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    // "as" allocates an iterator that must be freed below, while "&s" borrows its string from
    // params and must not be freed.
    g_variant_get(params, "(as&s)", &iter, &startup);
    std::string joined = std::string(method) + ":";
    const gchar* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) joined += std::string(" ") + uri;
    g_variant_iter_free(iter);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(joined);
    }
    // The call is recorded in both cases, so a test can tell a manager that refused from one that
    // was never asked.
    if (self->fail_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no window");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  bool fail_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A folder first on PATH whose xdg-open appends its arguments to a file. With `no_method`, xdg-open and gio
// end as they do on a desktop where nothing can open the item (xdg-open's status 3, gio's 2).
struct RecordingOpener {
  explicit RecordingOpener(bool no_method = false) {
    std::string pattern = (fs::temp_directory_path() / "dravik-opener-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    dir = ::mkdtemp(pattern.data());
    record = dir / "opened.txt";
    for (const char* name : {"xdg-open", "gio"}) {
      std::ofstream script(dir / name);
      // "$*" joins the arguments with spaces into one line per start: xdg-open given /a records
      // "/a", and gio open /a records "open /a". That difference tells the two programs apart in
      // the record.
      script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record.string() << "'\n";
      if (no_method) script << "echo \"" << name << ": no method available for opening '$*'\" >&2\nexit " << (name[0] == 'x' ? 3 : 2) << "\n";
      // Closed before anything can start it: Linux refuses to execute a file that is still open
      // for writing.
      script.close();
      fs::permissions(dir / name, fs::perms::owner_all);
    }
    // Kept so the destructor can put the search path back; the folder goes in front, so these
    // scripts win over installed programs of the same name.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~RecordingOpener() {
    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
  }
  // The recorded lines once `count` are there (the detached handler writes them when it gets to run).
  std::vector<std::string> lines(std::size_t count) {
    std::vector<std::string> out;
    // Reads the file from the start on each try, so a half-finished earlier look leaves nothing
    // behind. The callers still assert the number of lines themselves.
    dravik_test::wait_until([&] {
      out.clear();
      std::ifstream in(record);
      for (std::string l; std::getline(in, l);) out.push_back(l);
      return out.size() >= count;
    });
    return out;
  }
  fs::path dir, record;
  std::string old_path;
};

TEST(RevealDesktop, FolderIsShownSelectedByTheFileManager) {
  RecordingOpener opener;
  FakeFileManager manager(false);
  // The space and the letter ı in the name force the file URI to be percent-encoded.
  fs::create_directories(opener.dir / "imzalı belgeler");
  RevealTargets targets;
  auto token = register_reveal_target(targets, (opener.dir / "imzalı belgeler").string(), std::nullopt);
  ASSERT_TRUE(token);
  ASSERT_TRUE(bulk_reveal(targets, *token, desktop_reveal_shell()));
  auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "ShowItems: " + dravik_platform::file_uri_of((opener.dir / "imzalı belgeler").string()));
  // ı is U+0131, the UTF-8 bytes C4 B1, hence %C4%B1; the space gives %20. This pins the encoding
  // apart from file_uri_of, which the line above uses for its expected value.
  EXPECT_NE(calls[0].find("imzal%C4%B1%20belgeler"), std::string::npos);
  // The handler is not started when the file manager answered.
  EXPECT_FALSE(fs::exists(opener.record));
}

TEST(RevealDesktop, FailingFileManagerFallsBackToTheDefaultHandlerAndCsvOpens) {
  RecordingOpener opener;
  FakeFileManager manager(true);
  const fs::path folder = opener.dir / "hatalar";
  fs::create_directories(folder);
  // The extension is in capitals to show that the CSV check ignores case.
  std::ofstream(opener.dir / "REPORT.CSV") << "sira\n";
  RevealTargets targets;
  auto folder_token = register_reveal_target(targets, folder.string(), std::nullopt);
  auto report_token = register_reveal_target(targets, (opener.dir / "REPORT.CSV").string(), opener.dir.string());
  ASSERT_TRUE(folder_token && report_token);
  ASSERT_TRUE(bulk_reveal(targets, *folder_token, desktop_reveal_shell()));
  // The manager was asked first and refused; just then does the opener get the folder, as a plain
  // path and not a URI.
  ASSERT_EQ(manager.calls().size(), 1u);
  auto lines = opener.lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], folder.string());
  ASSERT_TRUE(bulk_reveal(targets, *report_token, desktop_reveal_shell()));
  // The record file grows over the whole test, so the wait is for two lines and the new one is at
  // index 1.
  lines = opener.lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (opener.dir / "REPORT.CSV").string());
  EXPECT_EQ(manager.calls().size(), 1u);  // a file never goes to the file manager
}

// Nothing on the desktop opens a folder or a CSV file: the reveal fails (it used to count as shown) and names
// the item, after both openers were tried.
TEST(RevealDesktop, NoApplicationToOpenTheItemIsAFailureThatNamesIt) {
  // No FakeFileManager is created here, so showing the folder fails too and the openers are what
  // is left.
  RecordingOpener opener(true);
  const fs::path folder = opener.dir / "imzali";
  fs::create_directories(folder);
  std::ofstream(opener.dir / "rapor.csv") << "sira\n";
  RevealTargets targets;
  auto folder_token = register_reveal_target(targets, folder.string(), std::nullopt);
  auto report_token = register_reveal_target(targets, (opener.dir / "rapor.csv").string(), opener.dir.string());
  ASSERT_TRUE(folder_token && report_token);
  std::string unopened;
  auto shown = bulk_reveal(targets, *folder_token, desktop_reveal_shell(), &unopened);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "REVEAL_FAILED");
  EXPECT_EQ(unopened, folder.string());
  // The order matters: xdg-open with the bare path first, then gio with its "open" word.
  EXPECT_EQ(opener.lines(2), (std::vector<std::string>{folder.string(), "open " + folder.string()}));
  // Emptied so that the folder's path from the first reveal cannot stand in for the report's.
  unopened.clear();
  ASSERT_FALSE(bulk_reveal(targets, *report_token, desktop_reveal_shell(), &unopened));
  EXPECT_EQ(unopened, (opener.dir / "rapor.csv").string());
}

TEST(RevealDesktop, NoFileManagerOnTheBusFallsBackToo) {
  RecordingOpener opener;
  RevealTargets targets;
  // The opener's own folder serves as the item, being a real directory that is already there.
  auto token = register_reveal_target(targets, opener.dir.string(), std::nullopt);
  ASSERT_TRUE(token);
  ASSERT_TRUE(bulk_reveal(targets, *token, desktop_reveal_shell()));
  auto lines = opener.lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], opener.dir.string());
}

}  // namespace
