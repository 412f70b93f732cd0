// The application context, the splash hand-over watchdog and the navigation rule.
#include <gtest/gtest.h>

#include "platform/shell/web_shell.h"
#include "services/app_ready.h"
#include "services/context.h"
#include "support/fake_host.h"
#include "update/minisign.h"

using namespace dravik_zozo_derez::app;

TEST(Context, IdentityAndWindows) {
  AppContext ctx = build_context();
  EXPECT_EQ(ctx.product_name, "Dravik Vozavavu");
  EXPECT_EQ(ctx.identifier, "org.dravik.zavi-ruzed");
  EXPECT_EQ(ctx.version, "0.3.13");
  EXPECT_EQ(ctx.description, "Dravik Zozo Aracı — full-window desktop QES signing app (Spec 1 shell).");
  // An assertion rather than an expectation, because the lines below index both entries. The order
  // counts too: splash first, main second.
  ASSERT_EQ(ctx.windows.size(), 2u);
  const WindowDef& splash = ctx.windows[0];
  EXPECT_EQ(splash.label, "splash");
  EXPECT_EQ(splash.page, "splash.html");
  EXPECT_EQ(splash.title, "Dravik");
  EXPECT_EQ(splash.width, 420);
  EXPECT_EQ(splash.height, 280);
  EXPECT_TRUE(splash.visible);
  EXPECT_FALSE(splash.resizable);
  EXPECT_FALSE(splash.decorations);
  EXPECT_TRUE(splash.always_on_top);
  EXPECT_FALSE(splash.min_size);
  const WindowDef& main = ctx.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Dravik Vozavavu");
  EXPECT_EQ(main.width, 1180);
  EXPECT_EQ(main.height, 760);
  // Stops the test before the optional is dereferenced when no minimum size is set.
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ((*main.min_size)[0], 980);
  EXPECT_EQ((*main.min_size)[1], 660);
  // The main window starts hidden while the splash is visible; the hand-over tested below is what
  // shows it.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.maximized);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);
  // At four bytes per RGBA pixel this makes 1024 pixels, as in an icon of 32 by 32.
  EXPECT_EQ(ctx.icon_rgba.size(), 4096u);
  EXPECT_EQ(ctx.csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'wasm-unsafe-eval'; worker-src 'self' blob:; connect-src 'self'");
  // Only the scheme and the path are fixed here; the host between them is left open. The
  // placeholders in double braces must still be unfilled in the context.
  EXPECT_TRUE(ctx.updater.endpoint.starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoint.ends_with(
      "/indir/updates/dravik-masaustu-eimza-uygulamasi/{{target}}/{{arch}}/{{current_version}}"));
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
  // The right length alone would not prove a usable key, so the text must also parse.
  EXPECT_TRUE(dravik_zozo_derez::update::parse_public_key(ctx.updater.pubkey));
  EXPECT_TRUE(ctx.server_origin.starts_with("https://"));
}

TEST(AppReady, WatchdogForcesTheMainWindowOnce) {
  dravik_test::FakeHost host;
  auto flag = std::make_shared<AppReadyFlag>();
  app_ready_watchdog(flag, host, std::chrono::milliseconds(10));
  // The order of the requests is part of the check: the main window is shown and focused before
  // the splash closes, so the user is not left without a window.
  EXPECT_EQ(host.requests(), (std::vector<std::string>{"show main", "focus main", "close splash"}));
  EXPECT_FALSE(flag->ready.load());  // the flag stays false

  dravik_test::FakeHost host2;
  auto ready = std::make_shared<AppReadyFlag>();
  mark_ready_and_show(*ready, host2);
  // Drops the requests made by mark_ready_and_show, so whatever is recorded afterwards can only
  // come from the watchdog, which must stay silent once the flag is set.
  host2.clear();
  app_ready_watchdog(ready, host2, std::chrono::milliseconds(10));
  EXPECT_TRUE(host2.requests().empty());
}

TEST(Navigation, OnlyTheProgramsOwnOrigin) {
  using dravik_platform::navigation_allowed;
  EXPECT_TRUE(navigation_allowed("dravik://app/index.html", "dravik", "app"));
  EXPECT_TRUE(navigation_allowed("dravik://app/", "dravik", "app"));
  // Scheme and host are compared without regard to case.
  EXPECT_TRUE(navigation_allowed("DRAVIK://APP/x", "dravik", "app"));
  // A file dropped onto a window must not replace the page.
  EXPECT_FALSE(navigation_allowed("file:///home/u/belge.pdf", "dravik", "app"));
  EXPECT_FALSE(navigation_allowed("https://example.org/", "dravik", "app"));
  // The host must match as a whole, not as a prefix. The next case shows that the slash after the
  // host is required as well.
  EXPECT_FALSE(navigation_allowed("dravik://app.evil/", "dravik", "app"));
  EXPECT_FALSE(navigation_allowed("dravik://app", "dravik", "app"));
  EXPECT_FALSE(navigation_allowed("dravik://other/index.html", "dravik", "app"));
  EXPECT_FALSE(navigation_allowed("about:blank", "dravik", "app"));
}

// The address must start with "blob:", in any case, and the origin inside it must be the program's
// own. A plain address of that origin is refused, and so is a blob with a "null" origin or with
// nothing behind the prefix.
TEST(Download, OnlyBlobsOfTheProgramsOwnOrigin) {
  using dravik_platform::download_allowed;
  EXPECT_TRUE(download_allowed("blob:dravik://app/0f8e2c1a-1111-2222-3333-444455556666", "dravik", "app"));
  EXPECT_TRUE(download_allowed("BLOB:Dravik://App/x", "dravik", "app"));
  EXPECT_FALSE(download_allowed("dravik://app/rapor.csv", "dravik", "app"));
  EXPECT_FALSE(download_allowed("blob:null/0f8e2c1a", "dravik", "app"));
  EXPECT_FALSE(download_allowed("blob:https://example.org/0f8e2c1a", "dravik", "app"));
  EXPECT_FALSE(download_allowed("blob:dravik://app.evil/x", "dravik", "app"));
  EXPECT_FALSE(download_allowed("data:text/csv,a;b", "dravik", "app"));
  EXPECT_FALSE(download_allowed("blob:", "dravik", "app"));
}

// Both slash and backslash separate components, so a Windows path is cut down to its last part
// too. When that part is empty or "..", the fallback name is used; a name that merely starts with
// a dot, such as ".bashrc", is kept.
TEST(Download, OfferedNameIsTheLastComponent) {
  using dravik_platform::offered_file_name;
  EXPECT_EQ(offered_file_name("toplu-imza-raporu.csv", "indirilen"), "toplu-imza-raporu.csv");
  EXPECT_EQ(offered_file_name("../../.bashrc", "indirilen"), ".bashrc");
  EXPECT_EQ(offered_file_name("C:\\x\\rapor.csv", "indirilen"), "rapor.csv");
  EXPECT_EQ(offered_file_name("a/..", "indirilen"), "indirilen");
  EXPECT_EQ(offered_file_name("", "indirilen"), "indirilen");
  EXPECT_EQ(offered_file_name("klasör/", "indirilen"), "indirilen");
}
