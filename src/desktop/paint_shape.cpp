// See-through windows on a screen without a compositor. X then shows every pixel of such a window
// as if it were opaque, so a transparent one is black: the window is cut (its X bounding shape) to
// the pixels its page paints at least half opaque. Each frame is drawn into a picture of ours
// first; the window's pixels and its shape are both taken from that one picture, sent together,
// so the shape never belongs to another frame than the pixels.
// The cut leaves holes between the parts of the drawing, and a drag source looks for its target
// only within a window's shape: an input-only window right over it, shaped to the circle and bands
// the window asks for, takes the drags there and GTK hands them to the window as its own. With a
// compositor the window keeps its whole square and needs neither. UI thread only.
#include "desktop/paint_shape.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// Xlib's macros of these names would hide ours.
#undef Status
#undef None
#undef Bool

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

// Xlib's rectangle has no comparison of its own; shapes are compared before they are sent.
static bool operator==(const XRectangle& a, const XRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

namespace quorla::shell_detail {
namespace {

constexpr unsigned kHalfOpaque = 128;
constexpr unsigned long kNoWindow = 0;

struct Cut {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  std::vector<WindowDef::Band> drag_bands;
  Display* display = nullptr;
  // The bounding shape set last, in the window's pixels; none: the window is whole.
  std::optional<std::vector<XRectangle>> applied;
  // The input-only window that takes the drags; made once the window is realized on a screen
  // without a compositor.
  GdkWindow* catcher = nullptr;
  bool click_through = false;
  GdkRectangle catcher_at{0, 0, 0, 0};

  void forget_catcher() {
    if (catcher) gdk_window_destroy(catcher);
    catcher = nullptr;
  }
  ~Cut() { forget_catcher(); }
};

constexpr const char* kCutKey = "quorla-cut-to-paint";

Cut* cut_of(GtkWidget* window) { return static_cast<Cut*>(g_object_get_data(G_OBJECT(window), kCutKey)); }

bool composited(const Cut& c) { return gdk_screen_is_composited(gtk_widget_get_screen(c.window)); }

::Window xid_of(const Cut& c) {
  GdkWindow* gdk = gtk_widget_get_window(c.window);
  return gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : kNoWindow;
}

// The runs of at least half opaque pixels, row by row, in device pixels.
std::vector<XRectangle> opaque_runs(cairo_surface_t* image) {
  std::vector<XRectangle> runs;
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    int x = 0;
    while (x < width) {
      while (x < width && (row[x] >> 24) < kHalfOpaque) ++x;
      const int start = x;
      while (x < width && (row[x] >> 24) >= kHalfOpaque) ++x;
      if (x > start)
        runs.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
    }
  }
  return runs;
}

void set_shape(Cut& c, std::optional<std::vector<XRectangle>> shape) {
  ::Window xid = xid_of(c);
  if (!xid || shape == c.applied) return;
  if (!shape) {
    XShapeCombineMask(c.display, xid, ShapeBounding, 0, 0, kNoWindow, ShapeSet);
  } else {
    XShapeCombineRectangles(c.display, xid, ShapeBounding, 0, 0, shape->data(), static_cast<int>(shape->size()),
                            ShapeSet, YXBanded);
  }
  c.applied = std::move(shape);
}

// Draws the window's frame: the view into a picture of ours, the window's shape from the picture's
// alpha, then the picture onto the window. With a compositor the window draws as any other.
gboolean draw_cut(GtkWidget* window, cairo_t* cr, gpointer) {
  Cut* c = cut_of(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!c || !gdk || composited(*c)) return FALSE;
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  if (width <= 0 || height <= 0) return FALSE;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return FALSE;  // drawn as any other window, this frame
  }
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_t* into = cairo_create(image);
  int vx = 0, vy = 0;
  gtk_widget_translate_coordinates(c->view, window, 0, 0, &vx, &vy);
  cairo_translate(into, vx, vy);
  gtk_widget_draw(c->view, into);
  cairo_destroy(into);
  cairo_surface_flush(image);
  set_shape(*c, opaque_runs(image));
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
  return TRUE;
}

// The circle inscribed in the window plus the bands, one rectangle per row.
cairo_region_t* drag_area(const Cut& c, int width, int height) {
  cairo_region_t* area = cairo_region_create();
  const double r = std::min(width, height) / 2.0, cx = width / 2.0, cy = height / 2.0;
  for (int y = 0; y < height; ++y) {
    const double dy = (y + 0.5) - cy;
    if (std::abs(dy) >= r) continue;
    const double half = std::sqrt(r * r - dy * dy);
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - half)));
    const int x1 = std::min(width, static_cast<int>(std::ceil(cx + half)));
    cairo_rectangle_int_t row{x0, y, x1 - x0, 1};
    if (row.width > 0) cairo_region_union_rectangle(area, &row);
  }
  for (const auto& b : c.drag_bands) {
    cairo_rectangle_int_t band{static_cast<int>(std::floor(b.x * width)), static_cast<int>(std::floor(b.y * height)),
                               static_cast<int>(std::ceil(b.width * width)), static_cast<int>(std::ceil(b.height * height))};
    cairo_region_union_rectangle(area, &band);
  }
  return area;
}

// GTK hands what happens on the catcher (only drags: it asks for no other events) to the window,
// as if it had happened on the window itself at the same place. Like the menu window it serves it is
// override-redirect: a window manager would otherwise take it as a window of its own to frame and
// place, and keep it unmapped while it does (GDK leaves an input-only temporary window without it).
void make_catcher(Cut& c) {
  if (c.catcher || !gtk_widget_get_realized(c.window)) return;
  GdkWindowAttr attrs{};
  attrs.window_type = GDK_WINDOW_TEMP;
  attrs.wclass = GDK_INPUT_ONLY;
  attrs.x = -32000;
  attrs.y = -32000;
  attrs.width = 1;
  attrs.height = 1;
  attrs.event_mask = 0;
  attrs.override_redirect = TRUE;
  c.catcher = gdk_window_new(nullptr, &attrs, GDK_WA_X | GDK_WA_Y | GDK_WA_NOREDIR);
  gdk_window_set_user_data(c.catcher, c.window);
  gdk_window_register_dnd(c.catcher);
}

// The catcher covers the window's drag area while the window is on the screen and takes its
// input; otherwise it is hidden.
void sync_catcher(Cut& c) {
  GdkWindow* gdk = gtk_widget_get_window(c.window);
  bool wanted = gdk && !composited(c) && gtk_widget_get_mapped(c.window) && !c.click_through;
  if (wanted) make_catcher(c);
  if (!c.catcher) return;
  if (wanted) {
    GdkRectangle at{0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
    gdk_window_get_origin(gdk, &at.x, &at.y);
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(c.window));
    GdkRectangle whole{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
    wanted = gdk_rectangle_intersect(&at, &whole, nullptr);
    if (wanted && !gdk_rectangle_equal(&at, &c.catcher_at)) {
      if (at.width != c.catcher_at.width || at.height != c.catcher_at.height) {
        cairo_region_t* area = drag_area(c, at.width, at.height);
        gdk_window_shape_combine_region(c.catcher, area, 0, 0);
        gdk_window_input_shape_combine_region(c.catcher, area, 0, 0);
        cairo_region_destroy(area);
      }
      gdk_window_move_resize(c.catcher, at.x, at.y, at.width, at.height);
      c.catcher_at = at;
    }
  }
  if (wanted) {
    gdk_window_show_unraised(c.catcher);
    gdk_window_restack(c.catcher, gdk, TRUE);  // right above the window it serves
  } else {
    gdk_window_hide(c.catcher);
  }
}

// The catcher names the window as the one it serves: it goes first.
void on_destroy(GtkWidget* window, gpointer) {
  if (Cut* c = cut_of(window)) c->forget_catcher();
}

// A window moved onto the screen is drawn again: what it drew while it waited off the screen is
// not kept.
gboolean on_configure(GtkWidget* window, GdkEventConfigure*, gpointer) {
  if (Cut* c = cut_of(window)) {
    sync_catcher(*c);
    gtk_widget_queue_draw(window);
  }
  return FALSE;
}

gboolean on_map_change(GtkWidget* window, GdkEvent*, gpointer) {
  if (Cut* c = cut_of(window)) sync_catcher(*c);
  return FALSE;
}

void on_composited_changed(GdkScreen*, gpointer data) {
  Cut& c = *cut_of(GTK_WIDGET(data));
  if (composited(c)) set_shape(c, std::nullopt);
  sync_catcher(c);
  gtk_widget_queue_draw(c.window);
}

}  // namespace

void cut_to_paint(GtkWidget* window, GtkWidget* view, std::vector<WindowDef::Band> drag_bands) {
  auto* c = new Cut;
  c->window = window;
  c->view = view;
  c->drag_bands = std::move(drag_bands);
  c->display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
  g_object_set_data_full(G_OBJECT(window), kCutKey, c, [](gpointer p) { delete static_cast<Cut*>(p); });
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(window, "draw", G_CALLBACK(draw_cut), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_change), nullptr);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_map_change), nullptr);
  g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(on_composited_changed),
                          window, GConnectFlags(0));
}

void cut_window_click_through(GtkWidget* window, bool on) {
  Cut* c = cut_of(window);
  if (!c || c->click_through == on) return;
  c->click_through = on;
  sync_catcher(*c);
}

void cut_window_raised(GtkWidget* window) {
  if (Cut* c = cut_of(window)) sync_catcher(*c);
}

}  // namespace quorla::shell_detail
