// The menu model behind the job system's outlets and the settings store's hook.
#include "app/menu/connect.h"

#include <nlohmann/json.hpp>

#include "app/menu/host.h"
#include "app/menu/results.h"
#include "app/menu/state.h"
#include "jobs/save_picker.h"
#include "settings/store.h"

namespace quorla {

// Works on its own copy of the outlets: the menu members are overwritten whatever they held, and
// every other member passes through untouched.
JobOutlets with_menu_outlets(JobOutlets outlets) {
  outlets.publish_menu_progress = [](nlohmann::json progress) { publish_menu_progress(std::move(progress)); };
  outlets.clear_menu_progress = [] { clear_menu_progress(); };
  outlets.show_menu_result = [](bool ok, const std::string& message, const std::string& detail,
                                std::uint64_t run_id) { show_menu_result(ok, message, detail, run_id); };
  outlets.hide_menu_badge = [](const std::string& reason) { hide_menu_badge(reason); };
  outlets.hold_menu_for_action = [](std::uint64_t run_id) { hold_menu_for_action(run_id); };
  outlets.release_menu_hold = [](std::uint64_t run_id) { release_menu_hold(run_id); };
  outlets.enter_menu_badge_state = [](std::uint64_t run_id) { enter_menu_badge_state(run_id); };
  return outlets;
}

void connect_menu_anchor() {
  set_menu_anchor_source([]() -> std::optional<std::pair<int, int>> {
    auto s = lock_menu_state();
    // Until the first arming the anchor is the middle of the parked page, half a page in from the
    // park point on both axes. Only both coordinates matching means "not armed"; one alone may be
    // a real screen position. The lock is held over the test and the read, so the pair belongs to
    // one arming.
    if (s->anchor_x == kParkX + kMenuPageSize / 2 && s->anchor_y == kParkY + kMenuPageSize / 2) return std::nullopt;
    return std::pair<int, int>{s->anchor_x, s->anchor_y};
  });
}

void connect_menu() {
  set_menu_host(default_menu_host());
  // Wraps the outlets installed at this moment, so the job system's own must already be in place.
  set_job_outlets(with_menu_outlets(*job_outlets()));
  connect_menu_anchor();
  set_menu_settings_hook([](const json& payload) { emit_to_menu_window("menu:settings", payload); });
}

}  // namespace quorla
