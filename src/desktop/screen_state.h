// The screen facts that the first-start guide and the tool windows read: the primary monitor's work
// area, where the pointer is and whether the primary mouse button is held.
#pragma once

#include <optional>
#include <utility>

namespace quorla {

// A rectangle of the screen in physical (device) pixels, right and bottom exclusive, and the
// monitor's scale: device pixels per logical pixel.
struct MonitorArea {
  int left = 0, top = 0, right = 0, bottom = 0;
  double scale = 1.0;
};

// The primary monitor's area without panels and docks (the first monitor when none is marked
// primary). Nothing when the shell does not run or no monitor is known.
std::optional<MonitorArea> primary_work_area();

// True while the primary button is down. X11 reports logical buttons, so a left-handed mapping is
// already applied. False when the display cannot be reached. Any thread; no UI-thread round trip.
bool primary_button_down();

// The pointer's position in screen pixels; none when the display cannot be reached. Any thread.
std::optional<std::pair<int, int>> pointer_position();

}  // namespace quorla
