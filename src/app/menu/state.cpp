// The menu record, its lock and the operations that start and end a showing.
#include "app/menu/state.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/menu/host.h"
#include "app/menu/results.h"

namespace quorla {
namespace {

// The record's mutex remembers its holder, so checks can tell that nothing is emitted under it.
struct Guarded {
  std::mutex mutex;
  // Relaxed order is enough here: a thread compares this only with its own id, and no other thread
  // stores that id.
  std::atomic<std::thread::id> owner{};
  MenuState state;
};

// Never destroyed: threads may still use the record while the process exits.
Guarded& guarded() {
  static Guarded* g = new Guarded;
  return *g;
}

std::atomic<std::uint64_t> show_id_counter{1};
std::atomic<std::uint64_t> result_token_counter{1};
std::atomic<bool> wheel_stepping{false};

// Hover and dwell start afresh after every arm, close and switch into the badge or a hold.
void reset_hover(MenuState& s) {
  s.last_dwelling.reset();
  s.dwell_since.reset();
  s.switched_pill.reset();
}

json hide_payload(std::string_view reason, std::uint64_t id) { return json{{"reason", reason}, {"id", id}}; }

}  // namespace

std::string hit_text(const MenuHit& hit) {
  switch (hit.kind) {
    case MenuHit::Kind::Pill: {
      static constexpr std::string_view names[] = {"Convert", "Tools", "Actions"};
      // Indexed by the section's numeric value, so the order must follow MenuSection's, and a new
      // section needs a name here too.
      return fmt::format("Pill({})", names[static_cast<int>(hit.pill)]);
    }
    case MenuHit::Kind::Hub: return "Hub";
    case MenuHit::Kind::Vesko: return fmt::format("Vesko({})", hit.index);
    case MenuHit::Kind::None: break;
  }
  return "None";
}

// The emptied guard's destructor then finds null and does nothing, so the mutex is released once,
// by the guard that took over.
MenuStateLock::MenuStateLock(MenuStateLock&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }

MenuStateLock::~MenuStateLock() { unlock(); }

void MenuStateLock::unlock() {
  if (!state_) return;
  state_ = nullptr;
  auto& g = guarded();
  // The holder is cleared while the mutex is still held; after the release, this store could wipe
  // the id of the next holder.
  g.owner.store(std::thread::id{}, std::memory_order_relaxed);
  g.mutex.unlock();
}

MenuStateLock lock_menu_state() {
  auto& g = guarded();
  // std::mutex is not recursive, so a thread that holds a guard must not come here again. The
  // operations below therefore end their locked block before they call anything that locks the
  // record.
  g.mutex.lock();
  g.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return MenuStateLock(&g.state);
}

bool menu_state_locked_here() {
  return guarded().owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

std::uint64_t take_show_id() { return show_id_counter.fetch_add(1); }
std::uint64_t take_result_token() { return result_token_counter.fetch_add(1); }

bool menu_wheel_stepping() { return wheel_stepping.load(); }

void set_menu_wheel_stepping(bool on) {
  wheel_stepping.store(on);
  menu_out::wheel_hook(on);
}

void emit_to_menu_window(std::string_view event, const json& payload) { menu_out::emit(event, payload); }

void emit_menu_events(const MenuEvents& events) {
  for (const auto& [event, payload] : events) emit_to_menu_window(event, payload);
}

void arm_menu(std::uint64_t show_id, MenuSection section, std::string_view trigger_key, MenuRect rect,
              double scale, MenuInstant key_pressed_at) {
  MenuMode previous;
  {
    auto s = lock_menu_state();
    previous = s->mode;
    s->mode = MenuMode::Menu;
    s->show_id = show_id;
    s->section = section;
    s->trigger_key = std::string(trigger_key);
    s->key_pressed_at = key_pressed_at;
    // A first stamp, replaced after the placement. Without it, the poller could see mode Menu with
    // an older armed_at while sync_window runs, and close the new menu at once as "no_enter".
    s->armed_at = menu_out::now();
    s->menu_rect = rect;
    s->anchor_x = rect.x + rect.size / 2;
    s->anchor_y = rect.y + rect.size / 2;
    s->scale = scale;
    s->entered = false;
    s->drag_inside = false;
    s->shown = false;
    s->released_at.reset();
    for (auto& list : s->offers) list.clear();
    s->paths.clear();
    s->show_tabs = menu_out::settings().show_tabs;
    reset_hover(*s);
    // A timer still running for an earlier result then finds nothing to do.
    s->result_token = 0;
  }
  if (previous == MenuMode::Badge) emit_to_menu_window("menu:hide", hide_payload("takeover", show_id));
  menu_out::sync_window();
  // The no-enter allowance counts from after the placement.
  lock_menu_state()->armed_at = menu_out::now();
  set_menu_wheel_stepping(true);
}

void warm_menu_window() {
  // The temporary guard dies at the end of the condition, so the record is already released when
  // the event goes out.
  if (lock_menu_state()->mode != MenuMode::Idle) return;
  emit_to_menu_window("menu:warm", json::object());
}

void close_menu(std::string_view reason, std::optional<std::uint64_t> show_id) {
  std::uint64_t id;
  {
    auto s = lock_menu_state();
    // With showing 7 up, a request for 6 leaves it alone, while one without an id closes whichever
    // is up.
    if (s->mode != MenuMode::Menu || (show_id && *show_id != s->show_id)) return;
    s->mode = MenuMode::Idle;
    s->entered = false;
    s->drag_inside = false;
    s->released_at.reset();
    reset_hover(*s);
    // Copied under the lock, because a new showing may change show_id before the event below is
    // built.
    id = s->show_id;
  }
  set_menu_wheel_stepping(false);
  menu_out::sync_window();
  emit_to_menu_window("menu:hide", hide_payload(reason, id));
  menu_out::log("hide", json{{"id", id}, {"reason", reason}});
  show_pending_menu_result();
}

void hide_menu_badge(std::string_view reason) {
  std::uint64_t id;
  {
    auto s = lock_menu_state();
    // Cleared ahead of the mode test, so the progress is forgotten even when no badge is up. A
    // nonzero token below means the badge shows a result, and it stays.
    s->last_progress.reset();
    if (s->mode != MenuMode::Badge || s->result_token != 0) return;
    s->mode = MenuMode::Idle;
    id = s->show_id;
  }
  menu_out::sync_window();
  emit_to_menu_window("menu:hide", hide_payload(reason, id));
  menu_out::log("hide", json{{"id", id}, {"reason", reason}});
}

void reset_menu_state() {
  {
    auto s = lock_menu_state();
    s->mode = MenuMode::Idle;
    s->badge_rect.reset();
    s->result_token = 0;
    // Dropped under the same lock that sets Idle, so a later close_menu has no old result left to
    // show.
    s->pending_result.reset();
    s->last_progress.reset();
    s->hold.reset();
  }
  set_menu_wheel_stepping(false);
  menu_out::sync_window();
}

}  // namespace quorla
