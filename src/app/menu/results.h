// Progress and results in the menu's badge. After a drop the ring becomes a small click-through
// badge at the same place that shows the batch's progress and then the outcome for a moment. Work
// ends on other threads at any time, so every report is shown now, kept back until the menu is
// free (a newer drag or a save-to picker holds the window), or dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/menu/state.h"

namespace quorla {

// How long a result stays: a success or a calm failure, any other failure.
inline constexpr std::uint32_t kResultShowMs = 1200;
inline constexpr std::uint32_t kFailureShowMs = 2500;

// The end of a run or an action; the run id is the show id of the drop that started it.
void show_menu_result(bool ok, std::string_view message, std::string_view detail, std::uint64_t run_id);

// The batch's progress ({"done", "total", "fraction", "name", "label"}), stored and forwarded unchanged.
void publish_menu_progress(json progress);
// The batch has ended: forget its progress (the badge stays until its result's time is over).
void clear_menu_progress();

// The drop of this run started jobs: the shown menu becomes the badge at its square.
void enter_menu_badge_state(std::uint64_t run_id);
// A save-to picker or a file action of this run opens: the menu hides ("picker") and its results wait.
void hold_menu_for_action(std::uint64_t run_id);
// The picker or action of this run has ended: what waited shows.
void release_menu_hold(std::uint64_t run_id);
// When the menu is free, shows the result or progress that waited.
void show_pending_menu_result();

// Takes the kept result out, under the lock; one of a run older than `run_id` is dropped and
// logged as "result_dropped".
std::optional<PendingResult> take_pending_menu_result(MenuState& state, std::uint64_t run_id);
// Shows a kept result again, with fresh counters and a fresh display time.
void show_result_from_json(const PendingResult& pending);

// The result timer's end: the badge returns to waiting progress or hides ("done"). Only the timer
// of the result on screen acts.
void finish_result_timer(std::uint64_t token);

}  // namespace quorla
