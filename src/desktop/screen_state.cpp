// Monitor work areas through GDK (on the UI thread) and the pointer's buttons through a display
// connection of the asking thread.
#include "desktop/screen_state.h"

#include "desktop/ui_call.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
// Xlib defines these as macros; our types use the names.
#undef Status
#undef None
#undef Bool

#include <memory>

namespace quorla {

std::optional<MonitorArea> primary_work_area() {
  auto area = call_on_ui<Result<std::optional<MonitorArea>>>([]() -> Result<std::optional<MonitorArea>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::optional<MonitorArea>();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::optional<MonitorArea>();
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    // GDK gives logical pixels; the guide's rule starts from device pixels.
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale < 1) scale = 1;
    return std::optional<MonitorArea>(MonitorArea{work.x * scale, work.y * scale, (work.x + work.width) * scale,
                                                  (work.y + work.height) * scale, double(scale)});
  });
  return area ? *area : std::nullopt;
}

namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

struct PointerState {
  int x = 0, y = 0;
  unsigned int mask = 0;
};

std::optional<PointerState> query_pointer() {
  // One connection per asking thread, closed when the thread ends.
  thread_local std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  Window root = DefaultRootWindow(display.get());
  Window root_back = 0, child = 0;
  PointerState state;
  int wx = 0, wy = 0;
  if (!XQueryPointer(display.get(), root, &root_back, &child, &state.x, &state.y, &wx, &wy, &state.mask))
    return std::nullopt;
  return state;
}

}  // namespace

bool primary_button_down() {
  auto state = query_pointer();
  return state && (state->mask & Button1Mask) != 0;
}

std::optional<std::pair<int, int>> pointer_position() {
  auto state = query_pointer();
  if (!state) return std::nullopt;
  return std::make_pair(state->x, state->y);
}

}  // namespace quorla
