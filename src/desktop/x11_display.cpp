/*
 * Keeps a mutex-guarded list of the X connections opened here and puts one process-wide error
 * handler in front of the one it finds. An error on a listed connection is dropped; any other goes
 * on to the earlier handler. Connections opened here are closed here too, which takes them off the
 * list.
 */
#include "desktop/x11_display.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace quorla::x11 {
namespace {

std::mutex g_mu;
std::vector<Display*> g_ours;
std::atomic<XErrorHandler> g_previous{nullptr};
std::once_flag g_installed;

bool is_ours(Display* display) {
  std::lock_guard lock(g_mu);
  return std::find(g_ours.begin(), g_ours.end(), display) != g_ours.end();
}

int absorb_error(Display* display, XErrorEvent* event) {
  if (is_ours(display)) return 0;
  XErrorHandler previous = g_previous.load();
  return previous ? previous(display, event) : 0;
}

}  // namespace

Display* open_private_display() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  {
    std::lock_guard lock(g_mu);
    g_ours.push_back(display);
  }
  // Chained once: GDK's own handler (when GTK runs) stays in charge of GDK's connection.
  std::call_once(g_installed, [] { g_previous.store(XSetErrorHandler(absorb_error)); });
  return display;
}

void close_private_display(Display* display) {
  if (!display) return;
  // Closed while still listed, because the final sync in XCloseDisplay can bring in errors that
  // must be absorbed too.
  XCloseDisplay(display);
  std::lock_guard lock(g_mu);
  g_ours.erase(std::remove(g_ours.begin(), g_ours.end(), display), g_ours.end());
}

}  // namespace quorla::x11
