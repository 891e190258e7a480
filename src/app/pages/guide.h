// The first-start guide: which of its four steps the user has done while the guide window is
// open, the guide page's commands, the events to that page, and whether start-up opens it. The
// window itself is app_windows' (open_guide_window).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace quorla {

// The steps in table order; step i is bit i of the done mask.
inline constexpr std::array<std::string_view, 4> kGuideSteps{"open", "drop", "result", "sections"};

// The names of the steps set in `mask`, in table order (5 gives ["open", "result"]).
json guide_done_list(std::uint8_t mask);

// One per process. A guide run lasts from the creation of the guide window to its destruction;
// steps count only during a run, and each is reported once per run.
struct GuideState {
  std::mutex window_lock;  // held by the guide window's opener for its whole run
  std::atomic<bool> running{false};
  std::atomic<std::uint8_t> done{0};
};
GuideState& guide_run_state();

// Called by whatever sees a step happen (the menu's threads, the drop, the result display). Never
// blocks: the first report of a step in a run logs "guide_step" and sends "guide:step" from a
// thread of its own; unknown names and reports outside a run leave no trace. The report that
// completes the four steps stores "guide_done" on that thread before its event is sent.
void mark_guide_step(std::string_view step);
bool guide_running();

// A new run: the mask is cleared before the run is marked as running, so a racing report lands
// either nowhere or in the new run. The opener calls it on the UI thread together with the creation.
void begin_guide_run();
// The guide window was destroyed, by any means: the run ends, "guide_done" is stored and
// "guide_closed" {"done"} is logged. UI thread.
void on_guide_window_destroyed();

// Start-up, once the tray exists: logs "guide" {"show", "reason"} and opens the guide when it was
// never finished.
void start_guide_if_first_run();

// Opens the guide window (or brings it back) on the thread "quorla-guide". Reasons: "first_start",
// "settings", "tray_menu".
void open_guide_async(std::string reason);

// Sends an event to the guide page from the thread "quorla-guide-event" (the caller may hold the
// menu's lock). "guide:step" and "guide:fail".
void emit_to_guide_async(std::string event, json payload);
// Sends it now; dropped while the window system does not run; a failed send logs "error" {"where":
// "emit", "event", "error"}.
void emit_guide_event(std::string_view event, const json& payload);

// The guide page's commands.
// "guide_open": the guide from the settings page.
void guide_open();
// "guide_state": {"settings": {"color", "theme", "ink", "quor", "keys"}, "stats", "done"}.
json guide_state_answer();
// "guide_report": logs "guide_dom" with the known step names (at most four, in order, duplicates
// kept) and the first 16 characters of `current`. Changes nothing.
void guide_report(const std::vector<std::string>& ticked, const std::string& current, bool finished);
// "guide_close": logs "guide_close" {"by"} ("settings", "skip", "done" or "other"), opens the
// settings window when asked to, and closes the guide window when it exists.
void guide_close(const std::string& by);

}  // namespace quorla
