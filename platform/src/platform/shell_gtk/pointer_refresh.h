// The pointer read again over a web view whose page changed under it, so that its title tooltip follows.
#pragma once

#include <gtk/gtk.h>

namespace dravik_platform {

// The script message handler a page posts to when a title under a resting pointer may have changed.
inline constexpr const char* kPointerRefreshHandler = "dravikPointer";

// WebKitGTK asks the page for the element under the pointer, and so for its title tooltip, only when the
// pointer moves: a dialog that closes, or a button whose title goes away or changes, leaves the old tooltip on
// screen. Hands `view` a motion event at the pointer's place, unchanged, when the pointer is over the view;
// the page then tells the tooltip of what is under it now, or none.
void refresh_pointer(GtkWidget* view);

// A tooltip that goes away or shrinks leaves its place on the view as it was: the view draws again only where
// its page changed. Connects `view` so that, once it has shown a tooltip, the program's windows are drawn
// whole again whenever the tooltip window hides or changes size.
void redraw_when_tooltip_leaves(GtkWidget* view);

}  // namespace dravik_platform
