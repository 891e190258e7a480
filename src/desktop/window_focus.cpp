// Focus and title-bar buttons of shell windows, over GDK's X11 backend.
#include "desktop/window_focus.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib defines these as macros; they name our types here.
#undef Status
#undef None
#undef Bool

#include <future>
#include <memory>
#include <string>

#include "desktop/shell.h"
#include "desktop/ui_call.h"

namespace quorla {
namespace {

// Raises shell windows, reads which X11 window is active and sets title-bar functions, doing the
// GTK and Xlib work on the UI thread whichever thread calls. Callers pass a label that is looked
// up inside the UI-thread task, so no window pointer crosses threads. The active window comes from
// the window manager's property, or from the X server's input focus when that reads 0.
GtkWindow* shell_window(std::string_view label) { return static_cast<GtkWindow*>(native_gtk_window(label)); }

// The window manager's _NET_ACTIVE_WINDOW, 0 when it keeps none.
unsigned long net_active_window(Display* display, ::Window root) {
  Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  // With only-if-exists set, the lookup gives 0 when no client has ever created the atom.
  if (property == 0) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long active = 0;
  // Xlib hands back format 32 items as unsigned longs, even where those are 64 bits wide, hence
  // the cast below.
  if (XGetWindowProperty(display, root, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == XA_WINDOW && format == 32 && count == 1)
    active = *reinterpret_cast<unsigned long*>(data);
  // Freed outside the check, because Xlib can return a buffer for a property that fails it.
  if (data) XFree(data);
  return active;
}

Status no_window(std::string_view label) {
  return fail(std::string("Something went wrong.\nno window labelled ") + std::string(label));
}

}  // namespace

// Waits without a time limit; success means the requests were made, not that the window got the
// focus.
Status present_window(std::string_view label) {
  std::string name(label);
  return call_on_ui<Status>([name]() -> Status {
    GtkWindow* window = shell_window(name);
    if (!window) return no_window(name);
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    return {};
  });
}

bool bring_window_to_front(std::string_view label, std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  // The task owns its label and shares the promise, since it may run after the caller has timed
  // out and returned.
  auto task = [name = std::string(label), answer] {
    GtkWindow* window = shell_window(name);
    if (!window) {
      answer->set_value(false);
      return;
    }
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_grab_focus(view);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) {
      answer->set_value(false);
      return;
    }
    // Makes the server process the requests sent so far before the active window is read.
    gdk_display_sync(gdk_window_get_display(gdk));
    unsigned long xid = GDK_WINDOW_XID(gdk);
    GdkScreen* screen = gdk_window_get_screen(gdk);
    Display* display = GDK_SCREEN_XDISPLAY(screen);
    unsigned long active = net_active_window(display, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)));
    if (active == 0) {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display, &focus, &revert);
      // 0 (no focus) and PointerRoot (1) are special values, not windows; both become 0, which
      // never equals xid.
      active = focus > PointerRoot ? static_cast<unsigned long>(focus) : 0ul;
    }
    answer->set_value(active == xid);
  };
  // Runs in place on the UI thread, where waiting for a queued task would block the thread meant
  // to run it.
  if (on_ui_thread()) {
    task();
  } else if (!run_on_ui(task)) {
    return false;
  }
  // A timeout does not cancel the task: the window may still come forward after false is returned.
  if (future.wait_for(limit) != std::future_status::ready) return false;
  try {
    return future.get();
  } catch (...) {  // the shell stopped before the task ran
    return false;
  }
}

unsigned long focused_window_id() {
  auto id = call_on_ui<Result<unsigned long>>([]() -> Result<unsigned long> {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !GDK_IS_X11_SCREEN(screen)) return 0ul;
    Display* display = GDK_SCREEN_XDISPLAY(screen);
    if (unsigned long active = net_active_window(display, GDK_WINDOW_XID(gdk_screen_get_root_window(screen))))
      return active;
    // Without a window manager that keeps _NET_ACTIVE_WINDOW, GDK focuses the top-level itself.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus > PointerRoot ? static_cast<unsigned long>(focus) : 0ul;
  });
  // A failed call, such as when no shell runs, gives 0 just as no focused window does.
  return id ? *id : 0;
}

Status set_window_buttons(std::string_view label, bool minimize, bool maximize) {
  std::string name(label);
  return call_on_ui<Status>([name, minimize, maximize]() -> Status {
    GtkWindow* window = shell_window(name);
    if (!window) return no_window(name);
    // Creates the native window if the widget has none yet, so this works before the window is
    // first shown.
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return fail("Something went wrong.\nthe window has no native window");
    // Lists what is allowed: minimize without maximize gives move, close and minimize, and no
    // resize, which comes only with maximize.
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (minimize) functions |= GDK_FUNC_MINIMIZE;
    if (maximize) functions |= GDK_FUNC_MAXIMIZE | GDK_FUNC_RESIZE;
    gdk_window_set_functions(gdk, GdkWMFunction(functions));
    return {};
  });
}

}  // namespace quorla
