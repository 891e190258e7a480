// The updater: one check of the signed update feed from the manifest to the installer
// (run_update_flow), the before-exit hook that quiets the program (prepare_for_update_install), and
// the checks that start it: automatically 20 s after start and 43,200 s after each check has ended
// ("quorla-update"), and on request from the tray ("quorla-update-now"). Only one check runs at a time.
//
// What the updater needs of the rest of the program (its boxes, the menu, the tool windows, the
// job system, starting the installer, ending the program, the clock) goes through a seam, which the
// program fills at start-up and tests and the developer driver replace.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "update/settings.h"

namespace quorla {

enum class UpdateIcon { information, warning };

struct UpdateHooks {
  std::function<void(std::string_view kind, const nlohmann::json& fields)> log;  // default: the log
  // The install prompt ("Quorla update", Yes/No); true only for Yes. Default: No.
  std::function<bool(const std::string& text)> ask;
  // The box captioned "Quorla". Default: nothing shown.
  std::function<void(const std::string& text, UpdateIcon icon)> message;
  // The before-exit steps. Defaults: nothing for the menu and the tool windows, the job system's
  // shutdown_jobs.
  std::function<void()> reset_menu;
  std::function<void(std::string_view origin)> close_tool_windows;
  std::function<void(std::chrono::nanoseconds limit)> shutdown_jobs;
  // Starts the installer detached (default: core's start_detached) and ends the program (default: exit).
  std::function<Status(const std::vector<std::string>& argv)> start_installer;
  std::function<void(int code)> exit;
  // The clock the waits and durations read. `sleep` returning false ends the automatic checks (tests).
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool(std::chrono::nanoseconds)> sleep;
  // The flow a check runs (default: run_update_flow) and whether this is a packaged build.
  std::function<Status(bool by_user)> flow;
  std::function<bool()> packaged;
  // Where the installer is written (default: TMPDIR, else /tmp).
  std::function<std::string()> temp_root;
};

// Members left empty keep their defaults.
void set_update_hooks(UpdateHooks hooks);
void reset_update_hooks();

// The configuration every check reads (default: the build's).
void set_updater_settings(UpdaterSettings settings);
UpdaterSettings current_updater_settings();

// One complete check. Success also for "nothing newer" and a declined prompt; an installed update
// ends the program inside (the exit hook).
Status run_update_flow(bool by_user);

// Logs "update_install", hides the menu, closes the tool windows ("update"), shuts the jobs down
// (3 s) and waits 150 ms.
void prepare_for_update_install();

// One check unless one runs already; logs and, by user, shows its failure. A build without the
// maker's key checks nothing: it logs so and, by user, says so.
void check_for_updates(bool by_user);
bool update_check_running();

// Whether this build carries a key to verify update packages with (and so checks for updates).
bool build_checks_for_updates();

// The body of "quorla-update": 20 s, then a check, then 43,200 s after each check has ended.
void poll_update_check();

// Start-up: starts "quorla-update" (a packaged build logs "update" instead). Tray: starts
// "quorla-update-now" for one check by the user.
void start_auto_update_check();
void start_update_now();

// The texts the user reads.
std::string update_prompt_text(const std::string& offered, const std::string& current, const std::string& notes_part);
std::string latest_version_text(const std::string& current);
std::string check_failed_text(const std::string& error);
// The answer to "Check for updates" in a build without the maker's key.
inline constexpr const char* kNoUpdateChecksText =
    "This build of Quorla checks for no updates: it was built without the key that updates are verified with.";

}  // namespace quorla
