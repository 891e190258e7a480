// The menu window's one process-wide record (ring menu, badge or nothing; which showing; what it
// offers; what the pointer is over; what waits to be shown) behind its lock, the events of the
// "menu" window, and the operations that start and end a showing.
//
// The rule of every menu operation: events are collected while the record is locked and emitted
// after the lock is released, in the order collected; the window placement is likewise requested
// only after the release. Lock order: placement lock, then the record, then the settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/menu_order.h"

namespace quorla {

using MenuClock = std::chrono::steady_clock;
using MenuInstant = MenuClock::time_point;

enum class MenuMode : std::uint8_t { Idle = 0, Menu = 1, Badge = 2 };

// The menu window's square in screen pixels.
struct MenuRect {
  std::int32_t x = -32000;
  std::int32_t y = -32000;
  std::int32_t size = 480;
  bool operator==(const MenuRect&) const = default;
};

inline constexpr std::int32_t kParkX = -32000;
inline constexpr std::int32_t kParkY = -32000;
inline constexpr std::int32_t kMenuPageSize = 480;

// What lies under a point of the menu: nothing, a section pill, the hub or ring item `index` of the
// current section.
struct MenuHit {
  enum class Kind : std::uint8_t { None, Pill, Hub, Vesko };
  Kind kind = Kind::None;
  MenuSection pill = MenuSection::Convert;  // for Pill
  std::uint64_t index = 0;                  // for Vesko

  static MenuHit none() { return {}; }
  static MenuHit hub() { return {Kind::Hub}; }
  static MenuHit pill_of(MenuSection s) { return {Kind::Pill, s, 0}; }
  static MenuHit vesko(std::uint64_t i) { return {Kind::Vesko, MenuSection::Convert, i}; }
  bool operator==(const MenuHit& o) const {
    return kind == o.kind && (kind != Kind::Pill || pill == o.pill) && (kind != Kind::Vesko || index == o.index);
  }
};

// The hit's text in the drop target's records: "None", "Pill(Convert)", "Pill(Tools)",
// "Pill(Actions)", "Hub", "Vesko(3)".
std::string hit_text(const MenuHit& hit);

// A result kept back while the menu serves a newer drag or a hold.
struct PendingResult {
  json payload;  // the "menu:result" object
  std::uint64_t run_id = 0;
  bool ok = false;
};

struct MenuState {
  MenuMode mode = MenuMode::Idle;
  std::uint64_t show_id = 0;
  MenuSection section = MenuSection::Convert;
  std::string trigger_key;  // "shift", "ctrl" or "space"
  MenuInstant key_pressed_at = MenuClock::now();
  MenuInstant armed_at = MenuClock::now();
  std::optional<MenuInstant> released_at;
  MenuRect menu_rect;
  std::int32_t anchor_x = kParkX + kMenuPageSize / 2;
  std::int32_t anchor_y = kParkY + kMenuPageSize / 2;
  double scale = 1.0;
  bool show_tabs = true;
  bool entered = false;
  // A drag is over the window now (with files, or its file list still on the way): the source's
  // entry, drop or leave is still to come.
  bool drag_inside = false;
  // Drops on the menu window so far. A drop ends its drag, even one the source makes while the button
  // is still held (a GTK source drops on Space): a key the same press taps after it opens nothing.
  std::uint64_t drops = 0;
  bool shown = false;
  Labels offers[3];  // convert, tools, actions; each in ring order
  std::vector<std::filesystem::path> paths;
  // The last "menu:hover" reported; last_dwelling is unset after every arm, close and switch.
  MenuHit last_hit;
  MenuSection last_hover_section = MenuSection::Convert;
  std::optional<bool> last_dwelling;
  MenuSection dwell_pill = MenuSection::Convert;
  std::optional<MenuInstant> dwell_since;
  std::optional<MenuSection> switched_pill;
  std::optional<std::uint64_t> hold;
  std::optional<MenuRect> badge_rect;
  std::optional<PendingResult> pending_result;
  std::optional<json> last_progress;
  std::uint64_t result_token = 0;

  const Labels& current_offers() const { return offers[static_cast<int>(section)]; }
};

// The locked record. Dropping the guard (or unlock()) releases it. An exception thrown while it is
// held releases it too, and later users go on with the record as it was left.
class MenuStateLock {
 public:
  MenuStateLock(MenuStateLock&& other) noexcept;
  MenuStateLock& operator=(MenuStateLock&&) = delete;
  ~MenuStateLock();
  MenuState* operator->() const { return state_; }
  MenuState& operator*() const { return *state_; }
  void unlock();

 private:
  friend MenuStateLock lock_menu_state();
  explicit MenuStateLock(MenuState* state) : state_(state) {}
  MenuState* state_;
};

MenuStateLock lock_menu_state();
// True while the calling thread holds the record (for checks that nothing is emitted under it).
bool menu_state_locked_here();

// The show-id counter: the first showing is 1, ids only grow.
std::uint64_t take_show_id();
// The result-token counter: starts at 1, so a token of 0 means no result on screen.
std::uint64_t take_result_token();

// Wheel section stepping: on while a ring menu is armed for a drag.
bool menu_wheel_stepping();
// Switches it and tells the wheel hook (after the record is released).
void set_menu_wheel_stepping(bool on);

// Events for the "menu" window, in the order they were built.
using MenuEvents = std::vector<std::pair<std::string, json>>;

// Sends one event to the window labelled "menu". Dropped silently before the shell runs; a refusal
// is logged as "error" {"where": "emit", "event", "error"} and not retried.
void emit_to_menu_window(std::string_view event, const json& payload);
void emit_menu_events(const MenuEvents& events);

// Starts a showing for a trigger: ring menu at `rect` in `section`. A badge on screen is taken over
// ("menu:hide" {"reason": "takeover"} with the new id).
void arm_menu(std::uint64_t show_id, MenuSection section, std::string_view trigger_key, MenuRect rect,
              double scale, MenuInstant key_pressed_at);

// Ends a ring menu ("esc", "no_enter", "released", "cancel", "editor"); with a show id only that
// showing. A stale request does nothing. A result that waited meanwhile is shown afterwards.
void close_menu(std::string_view reason, std::optional<std::uint64_t> show_id = std::nullopt);

// Forgets the batch progress and hides a badge that shows only progress ("cancelled").
void hide_menu_badge(std::string_view reason);

// Tells an idle menu page that a file drag is under way, so it keeps its display frames coming and
// the next showing meets one already running ("menu:warm"). Nothing while a menu or badge shows.
void warm_menu_window();

// Clears everything at quit: no badge can show afterwards.
void reset_menu_state();

}  // namespace quorla
