// The mouse wheel while the menu is armed for a drag: each notch up or down steps the menu's
// section, at most one step per 120 ms. The wheel is heard on a thread of its own,
// "quorla-scroll", which listens to the whole desktop only between the arming of a menu and its
// end. X cannot hold a notch back from the window under the pointer, so that window may scroll
// as well; the menu only listens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "desktop/raw_wheel.h"

namespace quorla {

// The scroll thread's two messages.
inline constexpr std::uint32_t kInstallWheelHook = 0x8001;
inline constexpr std::uint32_t kRemoveWheelHook = 0x8002;

// Notches closer than this to the last one that stepped are ignored. The distance is taken between
// the X server's times of the presses, so a busy moment of ours neither merges nor splits notches.
inline constexpr std::uint32_t kWheelThrottleMs = 120;

// What the wheel reads and changes outside itself; tests give their own.
struct WheelWorld {
  // Steps the armed menu's section by -1 (up) or +1 (down) at a screen point; gives the new
  // section's text, or none when the section did not change.
  std::function<std::optional<std::string>(int delta, int x, int y)> step_section;
  // The current section's text.
  std::function<std::string()> current_section;
  // Wheel stepping is on (the menu is armed for a drag).
  std::function<bool()> stepping;
  std::function<void(std::string_view kind, const json& fields)> log;
};

// The notch throttle and what a notch does. One per scroll thread.
class WheelStepper {
 public:
  explicit WheelStepper(WheelWorld world) : world_(std::move(world)) {}
  // One notch at a screen point. Horizontal notches change nothing and write nothing; the first
  // notch always counts.
  void on_notch(const WheelNotch& notch, int x, int y);

 private:
  WheelWorld world_;
  std::optional<std::uint32_t> last_counted_;
};

// Starts the "quorla-scroll" thread and waits up to 2 s until it listens for messages. Failures
// are logged ("error" {"where": "scroll thread"}); the program then runs without wheel stepping.
// `world` leaves stepping to the menu model when empty.
void start_scroll_thread(WheelWorld world = {});

// Any thread: kInstallWheelHook or kRemoveWheelHook. Does nothing before the thread runs.
void post_scroll_message(std::uint32_t message);

// Whether the scroll thread listens to the wheel now (tests).
bool wheel_hook_installed();

}  // namespace quorla
