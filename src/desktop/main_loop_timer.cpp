// One-shot timers on the default main context, which the shell's loop runs.
#include "desktop/main_loop_timer.h"

#include <glib.h>

#include "base/thread.h"
#include "desktop/shell.h"

namespace quorla {
namespace {

gboolean fire_once(gpointer data) {
  auto* fire = static_cast<std::function<void()>*>(data);
  try {
    (*fire)();
  } catch (...) {
    report_current_panic();
  }
  return G_SOURCE_REMOVE;
}

void free_fire(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool add_main_loop_timeout(std::uint32_t ms, std::function<void()> fire) {
  if (!shell_running() || !fire) return false;
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, fire_once, new std::function<void()>(std::move(fire)), free_fire);
  // Attaching is safe from any thread; the default context is the one the shell's loop iterates.
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

}  // namespace quorla
