// The pointer read again over a web view whose page changed under it, so that its title tooltip follows.
#include "platform/shell_gtk/pointer_refresh.h"

#include <cstring>

namespace dravik_platform {

namespace {

constexpr const char* kWatched = "dravik-tooltip-watched";

// The program's own windows drawn whole again: a web view draws only where its page changed, so the place a
// tooltip left (hidden, or shrunk to a shorter text) would keep the tooltip's picture.
void redraw_windows() {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) gtk_widget_queue_draw(GTK_WIDGET(l->data));
  }
  g_list_free(all);
}

void on_tooltip_unmap(GtkWidget*, gpointer) { redraw_windows(); }
void on_tooltip_allocate(GtkWidget*, GdkRectangle*, gpointer) { redraw_windows(); }

// GTK keeps one tooltip window per display and makes it on the first tooltip shown: each is watched once.
void watch_tooltip_windows() {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (gtk_window_get_window_type(GTK_WINDOW(w)) != GTK_WINDOW_POPUP) continue;
    if (std::strcmp(G_OBJECT_TYPE_NAME(w), "GtkTooltipWindow") != 0 || g_object_get_data(G_OBJECT(w), kWatched)) continue;
    g_object_set_data(G_OBJECT(w), kWatched, GINT_TO_POINTER(1));
    g_signal_connect(w, "unmap", G_CALLBACK(on_tooltip_unmap), nullptr);
    g_signal_connect(w, "size-allocate", G_CALLBACK(on_tooltip_allocate), nullptr);
  }
  g_list_free(all);
}

void on_has_tooltip(GObject*, GParamSpec*, gpointer) { watch_tooltip_windows(); }

}  // namespace

void refresh_pointer(GtkWidget* view) {
  watch_tooltip_windows();
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window || !gtk_widget_get_mapped(view)) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  // Only a pointer over the view itself: over another window, or one of ours on top, the view has no tooltip
  // to show.
  gint wx = 0, wy = 0;
  GdkWindow* under = gdk_device_get_window_at_position(pointer, &wx, &wy);
  if (under != window) return;
  gdouble x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
  gint ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(window));
  event->motion.send_event = TRUE;
  event->motion.time = gtk_get_current_event_time();
  event->motion.x = x;
  event->motion.y = y;
  event->motion.x_root = ox + x;
  event->motion.y_root = oy + y;
  event->motion.state = state;
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

void redraw_when_tooltip_leaves(GtkWidget* view) {
  g_signal_connect(view, "notify::has-tooltip", G_CALLBACK(on_has_tooltip), nullptr);
}

}  // namespace dravik_platform
