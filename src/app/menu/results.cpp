// The badge: progress and results shown, kept back or dropped, and the result timer.
#include "app/menu/results.h"

#include <nlohmann/json.hpp>

#include "app/menu/host.h"

namespace quorla {
namespace {

// The one failure that is calm: a save-to picker closed without a choice.
constexpr std::string_view kCalmFailure = "Cancelled, nothing saved";

// Clears what the drag left behind, so the next showing does not start with an old entry, release
// or dwell time. The caller holds the state lock.
void reset_for_badge(MenuState& s) {
  s.entered = false;
  s.drag_inside = false;
  s.released_at.reset();
  s.last_dwelling.reset();
  s.dwell_since.reset();
  s.switched_pill.reset();
}

}  // namespace

// Shows the outcome at once, keeps it while a ring or a held action has the window, or drops it
// when no badge square exists. Calm is decided by an exact match of the message, so rewording the
// picker's text changes both the look and the display time.
void show_menu_result(bool ok, std::string_view message, std::string_view detail, std::uint64_t run_id) {
  const bool calm = !ok && message == kCalmFailure;
  const std::uint32_t ms = ok || calm ? kResultShowMs : kFailureShowMs;
  if (ok) {
    menu_out::mark_guide_step("result");
  } else if (!calm && menu_out::guide_running()) {
    menu_out::log("guide_fail");
    menu_out::emit_to_guide("guide:fail", json::object());
  }
  json payload{{"ok", ok},
               {"calm", calm},
               {"message", message},
               {"detail", detail},
               {"converted", menu_out::converted_total()},
               {"stats", menu_out::stats()}};

  std::uint64_t token = 0;
  {
    auto s = lock_menu_state();
    if (s->mode == MenuMode::Menu || (s->mode == MenuMode::Idle && s->hold)) {
      // There is one slot, so a later result replaces the one waiting. The run id goes with it so
      // that take_pending_menu_result can judge its age.
      s->pending_result = PendingResult{std::move(payload), run_id, ok};
      return;
    }
    if (!s->badge_rect) return;  // no place to show it
    token = take_result_token();
    s->result_token = token;
    s->mode = MenuMode::Badge;
  }
  menu_out::sync_window();
  emit_to_menu_window("menu:result", payload);
  // The timer carries its own token. If token 8 has replaced token 7 on screen, the timer of 7
  // finds a different number and does nothing.
  menu_out::start_timer(ms, [token] { finish_result_timer(token); });
}

void finish_result_timer(std::uint64_t token) {
  std::optional<json> progress;
  std::uint64_t id;
  {
    auto s = lock_menu_state();
    // A newer result, a new trigger or a reset has made this timer stale.
    if (token != s->result_token || s->mode != MenuMode::Badge) return;
    // Zero means no result is on screen, which lets publish_menu_progress draw again.
    s->result_token = 0;
    progress = s->last_progress;
    // With progress waiting the mode stays Badge, so the window keeps its place and only its
    // content changes.
    if (!progress) s->mode = MenuMode::Idle;
    id = s->show_id;
  }
  if (progress) {
    emit_to_menu_window("menu:progress", *progress);
    return;
  }
  menu_out::sync_window();
  emit_to_menu_window("menu:hide", json{{"reason", "done"}, {"id", id}});
  menu_out::log("hide", json{{"id", id}, {"reason", "done"}});
}

void publish_menu_progress(json progress) {
  {
    auto s = lock_menu_state();
    // Stored before the check, so a blocked report is still there for finish_result_timer or
    // show_pending_menu_result.
    s->last_progress = progress;
    const bool blocked = s->mode == MenuMode::Menu || (s->mode == MenuMode::Badge && s->result_token != 0) ||
                         (s->mode == MenuMode::Idle && (s->result_token != 0 || s->hold));
    if (blocked || !s->badge_rect) return;  // the stored copy shows later
    s->mode = MenuMode::Badge;
  }
  menu_out::sync_window();
  emit_to_menu_window("menu:progress", progress);
}

// The temporary lock lasts until the end of the statement, so the reset happens under it.
void clear_menu_progress() { lock_menu_state()->last_progress.reset(); }

std::optional<PendingResult> take_pending_menu_result(MenuState& state, std::uint64_t run_id) {
  // The slot is emptied whatever the outcome. For run 5 a kept result of run 4 is dropped, while
  // one of run 5 or later is returned.
  std::optional<PendingResult> pending = std::exchange(state.pending_result, std::nullopt);
  if (pending && pending->run_id < run_id) {
    const json& message = pending->payload.is_object() ? pending->payload.value("message", json()) : json();
    menu_out::log("result_dropped",
                     json{{"id", run_id}, {"batch", pending->run_id}, {"message", message}});
    return std::nullopt;
  }
  return pending;
}

void enter_menu_badge_state(std::uint64_t run_id) {
  std::optional<PendingResult> pending;
  {
    auto s = lock_menu_state();
    if (run_id != s->show_id) return;  // the menu has moved on
    s->mode = MenuMode::Badge;
    s->badge_rect = s->menu_rect;
    reset_for_badge(*s);
    // A quick job can finish while the mode is still Menu, and its result is then kept. It is
    // taken under the same lock that switches to Badge, so none can slip in between.
    pending = take_pending_menu_result(*s, run_id);
  }
  set_menu_wheel_stepping(false);
  menu_out::sync_window();
  // The page has already turned the ring into the badge on "menu:drop".
  if (pending) show_result_from_json(*pending);
}

void hold_menu_for_action(std::uint64_t run_id) {
  {
    auto s = lock_menu_state();
    if (run_id != s->show_id) return;
    s->mode = MenuMode::Idle;
    s->badge_rect = s->menu_rect;  // the badge shows here later
    s->hold = run_id;
    reset_for_badge(*s);
    // Puts a result of this run back to wait for release_menu_hold, and loses an older one.
    s->pending_result = take_pending_menu_result(*s, run_id);
  }
  set_menu_wheel_stepping(false);
  menu_out::sync_window();
  emit_to_menu_window("menu:hide", json{{"reason", "picker"}, {"id", run_id}});
  menu_out::log("hide", json{{"id", run_id}, {"reason", "picker"}});
}

void release_menu_hold(std::uint64_t run_id) {
  {
    auto s = lock_menu_state();
    // An empty hold also differs from the id, so a late or repeated release does nothing and
    // cannot end the hold of another run.
    if (s->hold != run_id) return;
    s->hold.reset();
  }
  show_pending_menu_result();
}

void show_pending_menu_result() {
  std::optional<PendingResult> pending;
  std::optional<json> progress;
  {
    auto s = lock_menu_state();
    if (s->mode != MenuMode::Idle || s->hold) return;
    // The result goes first; progress is not lost, since finish_result_timer brings it back
    // afterwards.
    pending = std::exchange(s->pending_result, std::nullopt);
    progress = s->last_progress;
  }
  if (pending) show_result_from_json(*pending);
  else if (progress) publish_menu_progress(std::move(*progress));
}

// Goes through show_menu_result again, so the result can be kept once more if a new ring has
// opened meanwhile. A missing or non-text field becomes an empty string.
void show_result_from_json(const PendingResult& pending) {
  auto text = [&](const char* key) {
    if (!pending.payload.is_object()) return std::string();
    auto it = pending.payload.find(key);
    return it != pending.payload.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  show_menu_result(pending.ok, text("message"), text("detail"), pending.run_id);
}

}  // namespace quorla
