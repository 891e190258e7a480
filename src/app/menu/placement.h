// Where the menu window stands: centred on the pointer (its 480 page pixels scaled to the monitor),
// as the click-through badge, or parked far off-screen. Any thread places it under the placement
// lock, except the UI thread, which never waits for that lock: when it is busy, the UI thread wakes
// the "quorla-window" thread to do the work. Every window call itself runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "app/menu/state.h"
#include "base/result.h"
#include "desktop/window_placement.h"

namespace quorla {

// The window operations the placement uses, on the window labelled "menu".
struct MenuWindowOps {
  // The menu window exists; until then placement does nothing.
  std::function<bool()> has_window;
  // Moves and sizes the window to the square, shows it, and sets (or keeps) click-through.
  std::function<Status(MenuRect rect, ClickThrough click_through)> place;
  // Only switches click-through (the window stays where it is).
  std::function<void(bool click_through)> set_click_through;
  // The monitor nearest the point; none when it cannot be known (no display).
  std::function<std::optional<WorkArea>(std::int32_t x, std::int32_t y)> work_area_and_scale_at;
};

// The program's operations on the shell's "menu" window; replaced by tests. A placement that the
// check afterwards finds elsewhere is logged ("place") and applied once more.
MenuWindowOps default_menu_window_ops();
void set_menu_window_ops(MenuWindowOps ops);

// A scale that is not a finite positive number counts as 1.0.
double sane_scale(double scale);
// 480 page pixels at the scale, rounded half away from zero, saturated to the i32 range.
std::int32_t menu_size_for_scale(double scale);

// The menu's square for a cursor point inside a work area: centred on the point, pushed inside the
// area; an area narrower than the square starts at its left (top) edge.
MenuRect menu_rect_in(const WorkArea& area, std::int32_t x, std::int32_t y);

// The square and scale of a menu at the cursor, on the monitor nearest it (no monitor known: the
// square centred on the point at scale 1).
std::pair<MenuRect, double> menu_rect_at(std::int32_t x, std::int32_t y);

// Once, on the UI thread, when the menu window exists: records the UI thread, starts the
// "quorla-window" thread and parks the window.
void start_menu_window_thread();

// Makes the window match the record. Never call it while holding the record's lock.
void sync_menu_window();

// The common work under the placement lock: read what the record wants, compare with what was
// applied last, and do only what changed.
void apply_menu_window_request(std::unique_lock<std::mutex>& placement_lock);

// What was applied last (for tests): none until the first placement.
struct AppliedPlacement {
  std::optional<bool> visible;
  bool click_through = false;
  MenuRect rect;
};
AppliedPlacement applied_menu_placement();
// Forgets what was applied, so the next request places again (tests).
void forget_applied_menu_placement();

}  // namespace quorla
