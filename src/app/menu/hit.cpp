// Hit testing, hover reports, the pill dwell and section steps.
#include "app/menu/hit.h"

#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "app/menu/host.h"

namespace quorla {
namespace {

// Lengths here are page units, before scaling. The three pills run from 96 to 96 + 3 * 96 = 384,
// which centres the band on 240.
constexpr double kCentre = 240.0;
constexpr double kHubRadius = 56.0;
constexpr double kPillTop = 18.0;
constexpr double kPillBottom = 56.0;
constexpr double kPillLeft = 96.0;
constexpr double kPillWidth = 96.0;

std::string_view target_text(MenuHit::Kind kind) {
  switch (kind) {
    case MenuHit::Kind::Pill: return "pill";
    case MenuHit::Kind::Hub: return "hub";
    case MenuHit::Kind::Vesko: return "vesko";
    case MenuHit::Kind::None: break;
  }
  return "none";
}

}  // namespace

// The anchor lands on (240, 240) and distances from it are divided by the scale: at scale 1.5 a
// point 150 pixels right of the anchor gives x = 100 + 240 = 340. The subtraction is done in 64
// bits so that distant coordinates cannot overflow.
PagePoint page_point(std::int32_t x, std::int32_t y, std::int32_t anchor_x, std::int32_t anchor_y, double scale) {
  const auto dx = static_cast<std::int64_t>(x) - anchor_x;
  const auto dy = static_cast<std::int64_t>(y) - anchor_y;
  return {static_cast<double>(dx) / scale + kCentre, static_cast<double>(dy) / scale + kCentre};
}

// The tests run from the outside in, and the ring takes whatever is left: it has no outer radius,
// so a corner of the square still counts as a ring item.
MenuHit hit_at_page_point(PagePoint p, bool show_tabs, std::size_t items) {
  // Written so that NaN (a zero scale) fails the test.
  if (!(p.x >= 0 && p.x < kMenuPageSize && p.y >= 0 && p.y < kMenuPageSize)) return MenuHit::none();
  if (show_tabs && p.y >= kPillTop && p.y < kPillBottom && p.x >= kPillLeft && p.x < kPillLeft + 3 * kPillWidth) {
    // Each pill owns its left edge: x = 191 gives 95 / 96, pill 0, and x = 192 gives pill 1. The
    // number doubles as the MenuSection value.
    const int pill = static_cast<int>((p.x - kPillLeft) / kPillWidth);
    return MenuHit::pill_of(static_cast<MenuSection>(std::min(pill, 2)));
  }
  const double dx = p.x - kCentre;
  const double dy = p.y - kCentre;
  if (std::hypot(dx, dy) < kHubRadius) return MenuHit::hub();
  if (items == 0) return MenuHit::none();
  // 0 degrees straight up, growing clockwise; item 0 is centred at the top.
  double angle = std::atan2(dx, -dy) * 180.0 / std::numbers::pi;
  // atan2 gives -180 to 180; the left half is moved up to 180 to 360.
  if (angle < 0) angle += 360.0;
  const double step = 360.0 / static_cast<double>(items);
  // The half step centres each item on its angle. With 8 items the step is 45: 30 degrees gives
  // 52.5 / 45, item 1, while 350 degrees gives 372.5 / 45, slot 8, which the modulo below turns
  // back into item 0.
  const double slot = std::floor((angle + step / 2) / step);
  const auto index = slot > 0 ? static_cast<std::uint64_t>(slot) : std::uint64_t{0};
  return MenuHit::vesko(index % items);
}

MenuHit hit_test_menu(const MenuState& state, std::int32_t x, std::int32_t y) {
  return hit_at_page_point(page_point(x, y, state.anchor_x, state.anchor_y, state.scale), state.show_tabs,
                           state.current_offers().size());
}

void switch_menu_section(MenuState& state, MenuSection section, std::string_view by, const MenuHit& hit,
                         MenuEvents& events) {
  state.section = section;
  state.dwell_since.reset();
  // A pill under the pointer is marked as spent even when a key or the wheel made the switch.
  // Otherwise a pointer resting on the old section's pill would dwell there and switch straight
  // back.
  state.switched_pill =
      hit.kind == MenuHit::Kind::Pill ? std::optional<MenuSection>(hit.pill) : std::optional<MenuSection>();
  // An empty last_dwelling makes the next hover report even if the pointer has not moved, since
  // the same point may now mean another item.
  state.last_dwelling.reset();
  if (section != MenuSection::Convert) menu_out::mark_guide_step("sections");
  if (state.shown) events.emplace_back("menu:section", json{{"section", section_text(section)}, {"by", by}});
  menu_out::log("section", json{{"id", state.show_id}, {"by", by}, {"section", section_text(section)}});
}

// The state changes under the lock while events are only collected; they go out in order once the
// lock is released.
MenuHit on_menu_hover(std::int32_t x, std::int32_t y, std::string_view source) {
  MenuEvents events;
  MenuHit hit;
  {
    auto s = lock_menu_state();
    if (s->mode != MenuMode::Menu || !s->shown) return MenuHit::none();
    hit = hit_test_menu(*s, x, y);
    const MenuSection cur = s->section;
    const MenuInstant now = menu_out::now();

    const bool on_pill = hit.kind == MenuHit::Kind::Pill;
    // The pill that has just switched does nothing until the pointer has left it.
    if (s->switched_pill && !(on_pill && hit.pill == *s->switched_pill)) s->switched_pill.reset();

    bool dwelling = false;
    MenuSection reported = cur;
    std::optional<MenuSection> switch_to;
    // A dwell ends only on a later call, so a resting pointer needs repeated calls. Entering at 0
    // ms starts it, a call at 100 ms keeps it going, and one at 260 ms or later switches. Moving
    // to another pill starts the time again, and leaving the pills clears it.
    if (on_pill && hit.pill != cur && s->switched_pill != hit.pill) {
      if (!s->dwell_since || s->dwell_pill != hit.pill) {
        s->dwell_pill = hit.pill;
        s->dwell_since = now;
        dwelling = true;
      } else if (now - *s->dwell_since < kPillDwell) {
        dwelling = true;
      } else {
        s->dwell_since.reset();
        s->switched_pill = hit.pill;
        switch_to = hit.pill;
        reported = hit.pill;
      }
    } else {
      s->dwell_since.reset();
    }

    const bool report = !s->last_dwelling || *s->last_dwelling != dwelling || hit != s->last_hit ||
                        reported != s->last_hover_section;
    if (report) {
      s->last_hit = hit;
      s->last_hover_section = reported;
      s->last_dwelling = dwelling;
    }
    // Comes after the last_* fields are stored, because the switch clears last_dwelling again, and
    // before the hover payload, so that "menu:section" precedes "menu:hover".
    if (switch_to) switch_menu_section(*s, *switch_to, "pill", hit, events);
    if (report) {
      std::int64_t index = -1;
      MenuSection section = s->section;
      if (hit.kind == MenuHit::Kind::Pill) {
        index = static_cast<int>(hit.pill);
        section = hit.pill;
      } else if (hit.kind == MenuHit::Kind::Vesko) {
        index = static_cast<std::int64_t>(hit.index);
      }
      // The length of kPillDwell in milliseconds, for the page; the two must stay equal.
      const int dwell_ms = dwelling ? 260 : 0;
      json payload{{"target", target_text(hit.kind)},
                   {"index", index},
                   {"section", section_text(section)},
                   {"dwell_ms", dwell_ms}};
      json record = payload;
      record["id"] = s->show_id;
      record["x"] = x;
      record["y"] = y;
      record["from"] = source;
      menu_out::log("hover", record);
      events.emplace_back("menu:hover", std::move(payload));
    }
    if (switch_to) hit = hit_test_menu(*s, x, y);
  }
  emit_menu_events(events);
  return hit;
}

// A set target wins over delta. The menu need not be shown yet: a step before that changes the
// section without an event.
std::optional<MenuSection> step_menu_section(std::optional<MenuSection> target, int delta, std::string_view by,
                                             std::int32_t x, std::int32_t y) {
  MenuEvents events;
  MenuSection next;
  {
    auto s = lock_menu_state();
    if (s->mode != MenuMode::Menu) return std::nullopt;
    const int cur = static_cast<int>(s->section);
    // The added 3 keeps a step up from section 0 in range: -1 % 3 is -1, which becomes 2. A step
    // down from 2 gives 0.
    next = target ? *target : static_cast<MenuSection>(((cur + delta) % 3 + 3) % 3);
    if (next == s->section) return std::nullopt;
    // Uses the offers of the section being entered; hit_test_menu would still count those of the
    // old one.
    const MenuHit hit = hit_at_page_point(page_point(x, y, s->anchor_x, s->anchor_y, s->scale), s->show_tabs,
                                          s->offers[static_cast<int>(next)].size());
    switch_menu_section(*s, next, by, hit, events);
  }
  emit_menu_events(events);
  return next;
}

}  // namespace quorla
