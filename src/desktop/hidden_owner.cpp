/*
 * Makes the tiny undecorated window that parents a dialog shown for no window of ours. It is kept
 * out of the taskbar and pager, and moved to the anchor before it is shown.
 */
#include "desktop/hidden_owner.h"

#include <algorithm>

namespace quorla {

GtkWidget* make_hidden_owner(const std::optional<std::pair<int, int>>& anchor) {
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!owner) return nullptr;
  GtkWindow* w = GTK_WINDOW(owner);
  gtk_window_set_title(w, "Quorla");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_default_size(w, 1, 1);
  gtk_widget_set_app_paintable(owner, TRUE);
  if (anchor) {
    // The anchor is in screen pixels; GTK places windows in its own units.
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, anchor->first, anchor->second) : nullptr;
    // At least 1, so the division holds; at scale 2 an anchor of 1000, 600 becomes 500, 300.
    int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    gtk_window_move(w, anchor->first / scale, anchor->second / scale);
  }
  gtk_widget_show(owner);
  gtk_window_present(w);
  return owner;
}

}  // namespace quorla
