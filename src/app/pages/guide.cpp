// The guide's process-wide state, its steps, commands and events.
#include "app/pages/guide.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/pages/app_windows.h"
#include "base/text.h"
#include "base/thread.h"
#include "desktop/shell.h"
#include "settings/settings.h"
#include "settings/stats.h"
#include "settings/store.h"

namespace quorla {
namespace {

// Caps how many names guide_report keeps from the page's list, so one record stays short whatever
// length arrives.
constexpr std::size_t kReportedSteps = 4;
// The mask with each table step set: four steps give (1 << 4) - 1 = 15. It follows the table's
// size, but the 8-bit mask has room for eight steps at most.
constexpr std::uint8_t kAllGuideSteps = (1u << kGuideSteps.size()) - 1;
constexpr std::size_t kCurrentChars = 16;

// Gives the step's index in kGuideSteps, which is also its bit number ("result" gives 2), or -1
// for an unknown name. Callers must test for the negative value before shifting by it.
int step_bit(std::string_view step) {
  auto at = std::find(kGuideSteps.begin(), kGuideSteps.end(), step);
  return at == kGuideSteps.end() ? -1 : static_cast<int>(at - kGuideSteps.begin());
}

// Nobody joins the thread, so `body` must own whatever it uses. When the spawn fails, the body
// never runs and the log record under `where` is the only trace.
void on_detached_thread(const char* name, std::function<void()> body, std::string_view where) {
  auto thread = spawn_thread(name, kDefaultStack, std::move(body));
  if (thread) thread->detach();
  else write_log_record("error", json{{"where", where}, {"error", thread.error()}});
}

}  // namespace

json guide_done_list(std::uint8_t mask) {
  // Made an array explicitly, so an empty mask reaches the page as [] and not as null.
  json list = json::array();
  for (std::size_t i = 0; i < kGuideSteps.size(); ++i)
    if (mask & (1u << i)) list.push_back(std::string(kGuideSteps[i]));
  return list;
}

GuideState& guide_run_state() {
  static auto* state = new GuideState;  // never destroyed: detached threads may outlive main
  return *state;
}

bool guide_running() { return guide_run_state().running.load(); }

void mark_guide_step(std::string_view step) {
  int bit = step_bit(step);
  if (bit < 0) return;
  GuideState& guide = guide_run_state();
  if (!guide.running.load()) return;
  auto flag = static_cast<std::uint8_t>(1u << bit);
  std::uint8_t old = guide.done.load();
  // A failed exchange reloads `old`, so the next try adds the flag to the newest mask and two
  // threads reporting different steps both keep their bits. Afterwards `old` is the mask just
  // before this thread's write.
  while (!guide.done.compare_exchange_weak(old, static_cast<std::uint8_t>(old | flag))) {
  }
  // Of several threads reporting one step, one alone finds the bit clear in `old`; the others stop
  // here, which keeps the report to once per run.
  if (old & flag) return;
  // Built from this thread's own exchange and not from a fresh load, so a single report sees the
  // full mask. With `old` 7 (open, drop, result), "sections" adds 8 and gives 15.
  const auto mask = static_cast<std::uint8_t>(old | flag);
  json list = guide_done_list(mask);
  write_log_record("guide_step", json{{"step", std::string(step)}, {"done", list}});
  json payload{{"step", std::string(step)}, {"done", std::move(list)}};
  if (mask != kAllGuideSteps) {
    emit_to_guide_async("guide:step", std::move(payload));
    return;
  }
  // The last step finishes the guide: it is stored as done before the page says so, since a user
  // who has read "That is all" may quit from the tray without ever closing the guide window.
  on_detached_thread(
      "quorla-guide-event",
      [payload = std::move(payload)] {
        mark_guide_done();
        emit_guide_event("guide:step", payload);
      },
      "guide event spawn");
}

void begin_guide_run() {
  GuideState& guide = guide_run_state();
  guide.done.store(0);
  guide.running.store(true);
}

void on_guide_window_destroyed() {
  // Ends the run before anything is stored or logged, so later reports are ignored. The mask is
  // left as it was, which lets the record below and guide_state_answer still read it. Closing
  // early also counts as done.
  guide_run_state().running.store(false);
  mark_guide_done();
  write_log_record("guide_closed", json{{"done", guide_done_list(guide_run_state().done.load())}});
}

void start_guide_if_first_run() {
  bool done = current_settings().guide_done;
  write_log_record("guide", json{{"show", !done}, {"reason", done ? "done before" : "first start"}});
  if (!done) open_guide_async("first_start");
}

void open_guide_async(std::string reason) {
  on_detached_thread(
      "quorla-guide", [reason = std::move(reason)] { open_guide_window(reason); }, "guide spawn");
}

void emit_to_guide_async(std::string event, json payload) {
  on_detached_thread(
      "quorla-guide-event",
      [event = std::move(event), payload = std::move(payload)] { emit_guide_event(event, payload); },
      "guide event spawn");
}

void emit_guide_event(std::string_view event, const json& payload) {
  if (!shell_running()) return;
  if (Status sent = emit_to("guide", event, payload); !sent)
    write_log_record("error", json{{"where", "emit"}, {"event", std::string(event)}, {"error", sent.error()}});
}

void guide_open() { open_guide_async("settings"); }

json guide_state_answer() {
  Settings s = current_settings();
  // "done" is read whether or not a run is on: between runs it shows the steps of the last one,
  // and before the first it is empty.
  return json{{"settings",
               {{"color", s.color},
                {"theme", s.theme},
                {"ink", s.ink},
                {"quor", quor_to_json(s.quor)},
                {"keys", keys_to_json(s.keys)}}},
              {"stats", current_stats()},
              {"done", guide_done_list(guide_run_state().done.load())}};
}

void guide_report(const std::vector<std::string>& ticked, const std::string& current, bool finished) {
  json kept = json::array();
  for (const auto& name : ticked) {
    // The limit counts names kept, not names read: an unknown name is skipped without using up a
    // place.
    if (kept.size() == kReportedSteps) break;
    if (step_bit(name) >= 0) kept.push_back(name);
  }
  write_log_record("guide_dom",
                   json{{"ticked", std::move(kept)}, {"current", std::string(utf8_prefix(current, kCurrentChars))}, {"finished", finished}});
}

void guide_close(const std::string& by) {
  // `by` comes from the page, so only the three expected words are logged as they are.
  bool known = by == "settings" || by == "skip" || by == "done";
  write_log_record("guide_close", json{{"by", known ? by : "other"}});
  if (by == "settings") open_settings_async("guide");
  // Closed once the command's answer is on its way, as a click on the close box would.
  run_on_ui([] {
    // This runs later on the UI thread, when the window may already be gone, so its label is
    // looked up first.
    auto labels = window_labels();
    if (std::find(labels.begin(), labels.end(), "guide") != labels.end()) (void)close_window("guide");
  });
}

}  // namespace quorla
