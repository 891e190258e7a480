// Monitor work areas and square placement with click-through, over GDK and Xlib on the UI thread.
#include "desktop/window_placement.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
// Xlib's macro of that name would hide our Status.
#undef Status

#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "desktop/paint_shape.h"
#include "desktop/shell.h"
#include "desktop/ui_call.h"

namespace quorla {
namespace {

constexpr const char* kNotRunning = "Something went wrong.\nthe window system does not run";


// Rounds down where plain division rounds toward zero, so points left of or above the origin keep
// to their own application pixel: -3 / 2 gives q = -1 with a remainder, the signs differ, and the
// result is -2. b must not be 0; the callers pass a scale of at least 1.
std::int32_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<std::int32_t>(q);
}

// Monitor 0 speaks for the whole screen. Without a monitor, or with a scale of 0 or less, the
// answer is 1, so callers can divide by it.
int global_scale(GdkDisplay* display) {
  GdkMonitor* first = gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
  const int scale = first ? gdk_monitor_get_scale_factor(first) : 1;
  return scale > 0 ? scale : 1;
}

// Must run on the UI thread. The point goes down to application pixels for the lookup and the area
// comes back up: at scale 2, an area at (0, 27) of 1920 x 1053 becomes left 0, top 54, right 3840,
// bottom 2160.
Result<WorkArea> work_area_now(std::int32_t x, std::int32_t y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail(kNotRunning);
  // GDK counts in application pixels, which on X11 are the screen's divided by one global scale.
  const int scale = global_scale(display);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, floor_div(x, scale), floor_div(y, scale));
  if (!monitor) return fail("Something went wrong.\nno monitor");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int ms = gdk_monitor_get_scale_factor(monitor);
  const int s = ms > 0 ? ms : 1;
  return WorkArea{area.x * s, area.y * s, (area.x + area.width) * s, (area.y + area.height) * s,
                  static_cast<double>(s)};
}

// An empty region and a null one are opposites here: the empty one takes input nowhere, while null
// removes the shape, so the whole window takes clicks again. Keep returns before either is
// touched.
void apply_click_through(GtkWidget* window, ClickThrough click_through) {
  if (click_through == ClickThrough::Keep) return;
  if (click_through == ClickThrough::On) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window, nullptr);
  }
  shell_detail::cut_window_click_through(window, click_through == ClickThrough::On);
}

GtkWidget* menu_widget(std::string_view label) { return static_cast<GtkWidget*>(native_gtk_window(label)); }

Result<PlacedSquare> place_now(const std::string& label, std::int32_t x, std::int32_t y, std::int32_t size,
                               ClickThrough click_through) {
  GtkWidget* window = menu_widget(label);
  if (!window) return fail(fmt::format("Something went wrong.\nno window labelled {}", label));
  if (size <= 0) return fail("Something went wrong.\nwindow size must be positive");
  // Realizing creates the GdkWindow, so a window that was never shown can be placed before it
  // appears.
  gtk_widget_realize(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return fail("Something went wrong.\nthe window has no X11 window");

  PlacedSquare report;
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  report.scale_before = scale;
  // The square's centre picks the monitor, so a square across two monitors takes the scale of the
  // one under its middle. This already runs on the UI thread, hence the direct call; if it fails,
  // the target scale counts as 1.
  auto target = work_area_now(x + size / 2, y + size / 2);
  report.target_scale = target ? target->scale : 1.0;

  apply_click_through(window, click_through);
  const std::int32_t lx = floor_div(x, scale), ly = floor_div(y, scale);
  // Whole application pixels only: a size of 101 at scale 2 asks for 50, which is 100 screen
  // pixels, and the check at the end then reports the difference.
  const std::int32_t lsize = std::max(1, size / scale);
  // Onto the target monitor first, so the window takes its scale before it is sized.
  if (std::abs(report.target_scale - scale) > 0.001) {
    gdk_window_move(gdk, lx, ly);
    report.moved_first = true;
  }
  // GTK does not make a window smaller than its content requests, so the child's request has to
  // follow the square down as well as up.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_set_size_request(child, lsize, lsize);
  gtk_window_resize(GTK_WINDOW(window), lsize, lsize);
  gtk_window_move(GTK_WINDOW(window), lx, ly);
  // gtk_window_resize leaves the new size to GTK's next layout; this call sends it to the X window
  // at once, ahead of the check below.
  gdk_window_move_resize(gdk, lx, ly, lsize, lsize);
  if (!gtk_widget_get_visible(window)) gtk_widget_show(window);
  gdk_window_raise(gdk);
  shell_detail::cut_window_raised(window);

  // Check what the X server has now.
  Display* xdisplay = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  // Sends the queued requests and waits until the server has processed them, so the geometry is
  // not read too early.
  XSync(xdisplay, False);
  ::Window root = 0, child = 0;
  int gx = 0, gy = 0, rx = 0, ry = 0;
  unsigned gw = 0, gh = 0, border = 0, depth = 0;
  if (!XGetGeometry(xdisplay, xid, &root, &gx, &gy, &gw, &gh, &border, &depth)) return report;
  // XGetGeometry gives the position relative to the parent, which may be a window manager's frame;
  // only the translation to the root compares with x and y.
  if (!XTranslateCoordinates(xdisplay, xid, root, 0, 0, &rx, &ry, &child)) return report;
  // A mismatch is not a failure: the call still succeeds, and the caller finds the actual square
  // in got.
  if (rx != x || ry != y || static_cast<std::int64_t>(gw) != size || static_cast<std::int64_t>(gh) != size) {
    report.matched = false;
    report.got[0] = rx;
    report.got[1] = ry;
    report.got[2] = static_cast<std::int32_t>(gw);
    report.got[3] = static_cast<std::int32_t>(gh);
  }
  return report;
}

}  // namespace

Result<WorkArea> work_area_and_scale_at(std::int32_t x, std::int32_t y) {
  return call_on_ui<Result<WorkArea>>([x, y] { return work_area_now(x, y); }, kNotRunning);
}

Result<PlacedSquare> place_window_square(std::string_view label, std::int32_t x, std::int32_t y, std::int32_t size,
                                         ClickThrough click_through) {
  // The lambda owns a copy of the label, so it does not lean on the caller's view while the work
  // waits for the UI thread.
  return call_on_ui<Result<PlacedSquare>>(
      [name = std::string(label), x, y, size, click_through] { return place_now(name, x, y, size, click_through); },
      kNotRunning);
}

Status set_window_click_through(std::string_view label, bool on) {
  return call_on_ui<Status>(
      [name = std::string(label), on]() -> Status {
        GtkWidget* window = menu_widget(name);
        if (!window) return fail(fmt::format("Something went wrong.\nno window labelled {}", name));
        apply_click_through(window, on ? ClickThrough::On : ClickThrough::Off);
        return {};
      },
      kNotRunning);
}

}  // namespace quorla
