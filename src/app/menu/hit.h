// The menu's hit model: which part of the ring lies under a screen point (pill, hub, ring item),
// the hover reports to the page, the 260 ms dwell on another section's pill that switches to it,
// and section steps by trigger key or wheel. The page only draws what these tell it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/menu/state.h"

namespace quorla {

// Resting this long on another section's pill switches to it.
inline constexpr std::chrono::nanoseconds kPillDwell = std::chrono::milliseconds(260);

struct PagePoint {
  double x = 0;
  double y = 0;
};

// The point of the 480 x 480 page under a screen point of a menu centred at the anchor.
PagePoint page_point(std::int32_t x, std::int32_t y, std::int32_t anchor_x, std::int32_t anchor_y, double scale);

// The hit of a page point: outside the square None; the pill band (only with tabs); the hub; else
// ring item of `items` offers (None when the section offers nothing).
MenuHit hit_at_page_point(PagePoint p, bool show_tabs, std::size_t items);

// The hit of a screen point in the current section. The caller holds the record.
MenuHit hit_test_menu(const MenuState& state, std::int32_t x, std::int32_t y);

// One hover step of the pointer at a screen point; source "enter", "over", "leave" (with the park
// point) or "poll". Reports "menu:hover" when what the pointer is over changed, and switches the
// section after a dwell. Returns the hit in the (possibly new) current section; None unless a
// shown ring menu is up.
MenuHit on_menu_hover(std::int32_t x, std::int32_t y, std::string_view source);

// Switches the section, under the record's lock; "menu:section" goes into `events` when the menu
// is shown. `by`: "pill", "key" or "scroll".
void switch_menu_section(MenuState& state, MenuSection section, std::string_view by, const MenuHit& hit,
                         MenuEvents& events);

// A trigger key (`target` set) or the wheel (`delta` -1 up, +1 down) switches the section of the
// armed menu. Returns the new section, or none when it did not change.
std::optional<MenuSection> step_menu_section(std::optional<MenuSection> target, int delta, std::string_view by,
                                             std::int32_t x, std::int32_t y);

}  // namespace quorla
