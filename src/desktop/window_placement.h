// Window operations the shell lacks, for windows that stand at exact screen pixels: the monitor
// nearest a point with its work area and scale, and placing a shell window as a square that may
// let clicks pass through to what lies below. Screen pixels are the X server's root-window pixels;
// every GDK call runs on the UI thread (other threads wait for it).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace quorla {

// A monitor's work area in screen pixels (right and bottom exclusive) and its scale: screen
// pixels per page pixel (the device scale the web view draws with).
struct WorkArea {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  double scale = 1.0;
};

// The monitor nearest the point. Fails when the shell does not run.
Result<WorkArea> work_area_and_scale_at(std::int32_t x, std::int32_t y);

enum class ClickThrough : std::uint8_t { Off, On, Keep };

// What a placement found when it checked the window afterwards.
struct PlacedSquare {
  bool matched = true;             // the window stands exactly at the square
  std::int32_t got[4] = {};        // x, y, width, height seen when it did not
  bool moved_first = false;        // moved onto a monitor of another scale before sizing
  double scale_before = 1.0;       // the window's scale before
  double target_scale = 1.0;       // the scale of the monitor at the square's centre
};

// Moves and sizes the window to the square, shows it above the others, and sets click-through
// (On: an empty input shape, every click goes to the window below; Keep: as it is).
Result<PlacedSquare> place_window_square(std::string_view label, std::int32_t x, std::int32_t y, std::int32_t size,
                                         ClickThrough click_through);

// Switches click-through only; the window stays where it is.
Status set_window_click_through(std::string_view label, bool on);

}  // namespace quorla
