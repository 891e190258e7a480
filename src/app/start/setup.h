// The set-up callback: runs once on the UI thread when the shell's loop starts. It marks the
// application ready for every other thread, prepares the menu window, builds the tray, starts the
// long-lived threads in a fixed order and, last, the watchdog that keeps registering the menu's
// drop target until the menu page's own registration has worked.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "app/start/context.h"
#include "base/result.h"

namespace quorla {

// Set once the set-up has begun: from then on other threads may use the shell (events, tasks for
// the UI thread, the tray). Never reset.
bool app_handle_ready();

// The menu window's X11 id, stored by the set-up; 0 before.
unsigned long menu_window_handle();

// Set by the first "ui_ready" of the menu page whose drop-target registration found a view; never
// reset. The watchdog stops when it sees it.
extern std::atomic<bool> drop_target_ready;

// The set-up callback; `updater` is what the application context holds for the update check. An
// error is fatal: start-up turns it into a panic and ends the process.
Status run_app_setup(const UpdaterSettings& updater);

// The watchdog's waits before each attempt (0.8, 1.5, 2.5, 4, 6 and 9 s after it starts).
inline constexpr std::array<std::chrono::milliseconds, 6> kDropTargetWaits = {
    std::chrono::milliseconds(800),  std::chrono::milliseconds(700),  std::chrono::milliseconds(1000),
    std::chrono::milliseconds(1500), std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)};

// What the watchdog does between its waits; tests pass their own clock.
struct DropTargetWatchdogSteps {
  std::function<void(std::chrono::milliseconds)> sleep_for;
  std::function<bool()> ready;
  // Hands a registration with this reason to the UI thread; a refusal is ignored.
  std::function<void(const std::string& reason)> post_registration;
};

// The watchdog's body: for each wait, sleep, stop when ready, else post "timer_{ms}ms".
void drop_target_watchdog(const DropTargetWatchdogSteps& steps);

}  // namespace quorla
