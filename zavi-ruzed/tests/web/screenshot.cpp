// Test tool: writes the whole X screen to a PNG file.
//   dravik-test-screenshot <out.png>
#include <gdk/gdk.h>

#include <cstdio>

// Exit code 2 means wrong arguments; 1 means no display, no image of the root window or a failed
// save. gdk_init_check returns false without a display, so the tool can print its own message,
// where gdk_init would end the process.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dravik-test-screenshot <out.png>\n");
    return 2;
  }
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "dravik-test-screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (!shot) return 1;
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
  g_object_unref(shot);
  if (!ok) {
    std::fprintf(stderr, "dravik-test-screenshot: %s\n", error ? error->message : "save failed");
    return 1;
  }
  return 0;
}
