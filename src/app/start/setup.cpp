// The set-up callback and the drop-target watchdog it leaves running.
#include "app/start/setup.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/start/context.h"
#include "app/start/services.h"
#include "base/thread.h"
#include "app/start/startup.h"
#include "desktop/app_icon.h"
#include "desktop/shell.h"

namespace quorla {

std::atomic<bool> drop_target_ready{false};

namespace {

std::atomic<bool> g_app_ready{false};
std::atomic<unsigned long> g_menu_window{0};

// The extended-style bits that the menu window's definition stands for, as the "window" record
// reports them: no activation, tool window (no taskbar entry), topmost.
unsigned long menu_ex_style(const WindowDef& def) {
  // A window that takes no focus, stays off the taskbar and is topmost gives 0x08000088, which the
  // record prints as 0x8000088.
  unsigned long style = 0;
  if (!def.focusable) style |= 0x08000000;  // no activation
  if (def.skip_taskbar) style |= 0x00000080;  // tool window
  if (def.always_on_top) style |= 0x00000008;  // topmost
  return style;
}

void disable_external_drop_for_window(const std::string& label) {
  // The task holds its own copy of the label: off the UI thread it is queued and may run after the
  // caller's string is gone.
  auto task = [label] { app_services()->disable_webview_external_drop(label); };
  if (on_ui_thread()) return task();
  if (!run_on_ui(task))
    app_services()->log("error", json{{"where", "with_webview"}, {"error", "the window system is not running"}});
}

json window_record(unsigned long hwnd, double scale) {
  json rect = json::array({0, 0, 0, 0});
  if (auto b = window_bounds("menu")) {
    // The bounds are multiplied by their own scale, taken as at least 1: x 100 and width 300 at
    // scale 2 are logged as 200 and 600. Without bounds the four zeros stay. The record's "scale"
    // is the caller's value, not this one.
    int s = std::max(1, b->scale);
    rect = json::array({b->x * s, b->y * s, b->width * s, b->height * s});
  }
  return json{{"hwnd", fmt::format("0x{:x}", hwnd)},
              {"rect", rect},
              {"ex_style", fmt::format("0x{:x}", menu_ex_style(menu_window_def()))},
              {"scale", scale}};
}

Status start_drop_target_watchdog() {
  DropTargetWatchdogSteps steps;
  steps.sleep_for = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  steps.ready = [] { return drop_target_ready.load(); };
  steps.post_registration = [](const std::string& reason) {
    run_on_ui([reason] { app_services()->register_drop_targets(reason); });
  };
  // The thread is detached and outlives this call, so it gets its own copy of the steps.
  auto thread = spawn_thread("", kDefaultStack, [steps] { drop_target_watchdog(steps); });
  if (!thread) return fail("Something went wrong.\nfailed to spawn the drop-target watchdog: " + thread.error());
  thread->detach();
  return {};
}

}  // namespace

bool app_handle_ready() { return g_app_ready.load(); }

unsigned long menu_window_handle() { return g_menu_window.load(); }

void drop_target_watchdog(const DropTargetWatchdogSteps& steps) {
  // Adds up the planned waits instead of reading a clock, so the reasons run timer_800ms,
  // timer_1500ms, timer_2500ms and on to timer_9000ms. If the target becomes ready after 2 s, the
  // first two are posted and the third wake-up ends the loop. After the sixth wait the watchdog
  // ends in any case.
  std::chrono::milliseconds since_start{0};
  for (auto wait : kDropTargetWaits) {
    steps.sleep_for(wait);
    since_start += wait;
    if (steps.ready()) return;
    steps.post_registration(fmt::format("timer_{}ms", since_start.count()));
  }
}

// Fails only for a missing menu window, a missing native id or a watchdog that cannot start; icon
// and tray errors are logged and the set-up goes on.
Status run_app_setup(const UpdaterSettings& updater) {
  g_app_ready.store(true);
  auto services = app_services();

  auto labels = window_labels();
  if (std::find(labels.begin(), labels.end(), "menu") == labels.end())
    return fail("Something went wrong.\nthe window labelled menu is missing from the program's configuration");
  auto hwnd = native_window_id("menu");
  if (!hwnd) return hwnd.take_error();
  g_menu_window.exchange(*hwnd);

  if (Status icon = set_default_window_icon(app_icon_svg()); !icon)
    services->log("error", json{{"where", "app icon"}, {"error", icon.error()}});
  services->set_menu_window_styles(*hwnd, false);
  disable_external_drop_for_window("menu");
  services->start_menu_window_thread();
  // The point lies far off a usual desktop, so the nearest monitor's scale is what comes back; it
  // is used only in the record.
  double scale = services->scale_at(-32000, -32000);
  services->log("window", window_record(*hwnd, scale));

  if (Status tray = services->build_tray_menu(); !tray)
    services->log("error", json{{"where", "tray"}, {"error", tray.error()}});

  services->create_single_instance_event();
  services->start_scroll_thread();
  services->start_trigger_poller();
  services->start_guide_if_first_run();
  services->start_auto_update_check(updater);
  return start_drop_target_watchdog();
}

}  // namespace quorla
