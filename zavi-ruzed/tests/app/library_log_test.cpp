// The messages of GLib and the toolkits over it go through the program's log: its filter, standard error and
// the daily file (and so the support bundle), each line naming the library's domain.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/library_log.h"
#include "kit/log_capture.h"
#include "support/scratch_home.h"

namespace {

namespace app = dravik_zozo_derez::app;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::read_text;

// What a window session's libraries say: GObject's own critical for a null object, and GTK at three levels.
void libraries_speak() {
  // Routing has to come first: until then GLib's default handler would print the messages in its
  // own form, which the filter test rejects.
  app::route_library_log();
  // GLib checks the argument, logs a critical and returns, so the null pointer is never followed.
  g_object_unref(nullptr);
  g_log("Gtk", G_LOG_LEVEL_WARNING, "tema bulunamadı: %s", "Adwaita-yok");
  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "modül yüklenemedi");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "ayrıntı %d", 7);
  g_log(nullptr, G_LOG_LEVEL_INFO, "alansız ileti");
}

// The level fills five characters and a space follows, so WARN and INFO start with a blank and the
// text of each line begins at index 6.
constexpr const char* kCritical = "ERROR GLib-GObject: g_object_unref: assertion 'G_IS_OBJECT (object)' failed\n";
constexpr const char* kWarning = " WARN Gtk: tema bulunamadı: Adwaita-yok\n";
constexpr const char* kMessage = " INFO Gtk: modül yüklenemedi\n";
constexpr const char* kDebug = "DEBUG Gtk: ayrıntı 7\n";
// A message without a domain is written under the name GLib.
constexpr const char* kNoDomain = " INFO GLib: alansız ileti\n";

TEST(LibraryLog, TheProgramsFilterDecidesWhichLibraryMessagesAreWritten) {
  struct Case {
    const char* filter;
    std::vector<const char*> written;
    std::vector<const char*> dropped;
  };
  // A directive for one domain overrides the general level: "info,glib::Gtk=off" silences Gtk and
  // leaves the rest at info. With "glib::Gtk=debug" alone there is no general level, so even the
  // critical from GLib-GObject is dropped.
  const Case cases[] = {
      {"info", {kCritical, kWarning, kMessage, kNoDomain}, {kDebug}},
      {"debug", {kCritical, kWarning, kMessage, kDebug, kNoDomain}, {}},
      {"info,glib::Gtk=off", {kCritical, kNoDomain}, {kWarning, kMessage, kDebug}},
      {"glib::Gtk=debug", {kWarning, kMessage, kDebug}, {kCritical, kNoDomain}},
      {"glib=off", {}, {kCritical, kWarning, kMessage, kDebug, kNoDomain}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string out = dravik_test::capture_log(c.filter, libraries_speak);
    for (const char* line : c.written) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (const char* line : c.dropped) {
      std::string text(line);
      // Cutting off the six level characters catches a dropped message even if it was written at
      // another level.
      EXPECT_EQ(out.find(text.substr(6)), std::string::npos) << line << "\n" << out;
    }
    // Nothing reaches standard error past the log: no line in GLib's own form.
    EXPECT_EQ(out.find("-WARNING **"), std::string::npos) << out;
    EXPECT_EQ(out.find("-CRITICAL **"), std::string::npos) << out;
  }
}

TEST(LibraryLog, LibraryMessagesReachTheDailyFile) {
  ScratchHome home;
  // The lines must land in this test's scratch home for the loop below to find them, hence the
  // third argument, which the filter test leaves out.
  dravik_test::capture_log("info", libraries_speak, dravik_test::ChildHome::Inherited);
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(home.log_dir())) {
    if (entry.path().filename().string().starts_with("dravik-masaustu.")) file += read_text(entry.path());
  }
  for (const char* line : {kCritical, kWarning, kMessage, kNoDomain}) {
    EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
  }
  // The info filter holds for the file as well, so the debug message is absent.
  EXPECT_EQ(file.find("ayrıntı"), std::string::npos) << file;
}

// Dashes and dots in a domain become underscores in its target. Several library levels share one
// program level: Critical counts as Error, and Message as Info.
TEST(LibraryLog, TargetsAndLevels) {
  EXPECT_EQ(app::library_log_target(""), "glib");
  EXPECT_EQ(app::library_log_target("Gtk"), "glib::Gtk");
  EXPECT_EQ(app::library_log_target("GLib-GObject"), "glib::GLib_GObject");
  EXPECT_EQ(app::library_log_target("WebKit.Media"), "glib::WebKit_Media");
  using L = dravik_platform::LibraryLevel;
  using dravik_qes_core::logging::Level;
  EXPECT_EQ(app::library_log_level(L::Error), Level::Error);
  EXPECT_EQ(app::library_log_level(L::Critical), Level::Error);
  EXPECT_EQ(app::library_log_level(L::Warning), Level::Warn);
  EXPECT_EQ(app::library_log_level(L::Message), Level::Info);
  EXPECT_EQ(app::library_log_level(L::Info), Level::Info);
  EXPECT_EQ(app::library_log_level(L::Debug), Level::Debug);
}

}  // namespace
