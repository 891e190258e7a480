// The two ordinary windows besides the menu: settings and the first-start guide. Each open request
// runs on a thread of its own and is serialised by a lock per window, so two quick requests make
// one window; a request finds the open window and only brings it back. Closing one destroys it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "desktop/screen_state.h"
#include "desktop/shell.h"

namespace quorla {

// Logical size of the guide window and its distance from the work area's right and bottom edges.
inline constexpr int kGuideWidth = 400;
inline constexpr int kGuideHeight = 640;
inline constexpr int kGuideMargin = 16;

// A window of one of our pages (settings, guide, a tool window): not shown until its page is ready,
// focused when it appears, and a file dropped on it never loads into the page.
WindowDef page_window_def(std::string label, std::string page, std::string title, int width, int height);

WindowDef settings_window_def();
WindowDef guide_window_def(int x, int y);

struct WindowPoint {
  int x = 0, y = 0;
  bool operator==(const WindowPoint&) const = default;
};
// The guide's top-left corner in logical pixels: the bottom-right corner of the work area (given
// in device pixels) less the window and the margin, never left of or above the work area.
WindowPoint guide_window_position(const MonitorArea& work_area);

// Waits in steps of 100 ms while `button_down` holds, at most 120 s; gives the time waited.
std::chrono::milliseconds wait_for_primary_button_up(
    const std::function<bool()>& button_down,
    const std::function<void(std::chrono::milliseconds)>& sleep = [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
    });

// Starts "quorla-settings", which runs open_settings_window. Reasons: "tray_click", "tray_menu",
// "second_instance", "guide".
void open_settings_async(std::string reason);

// Creates the settings window or brings it back, waits 300 ms for the window system, then logs
// "settings_window" {"by", "created", "hwnd", "foreground"}; a failed creation logs "error"
// {"where": "settings window"}.
void open_settings_window(const std::string& reason);

// Waits for the primary button to be up (a guide asked for during a drag opens after the drop),
// creates the guide window on the primary monitor's work area and starts a guide run, or brings
// the open window back; logs "guide_window" {"by", "created", "hwnd", "waited_ms"}.
void open_guide_window(const std::string& reason);

}  // namespace quorla
