// The calls that start-up, the set-up callback and the pages' command handler make into other
// modules: the menu, the drop target and trigger, the tray, the settings and guide windows, the
// tool windows, the office probe and the updater. The program's table holds the real modules;
// tests install their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/start/context.h"
#include "app/tools/session.h"
#include "base/result.h"
#include "core/log.h"
#include "desktop/scheme.h"

namespace quorla {

// The menu's current showing, as "painted" reads it under the menu state's lock.
struct MenuShowing {
  std::uint64_t show_id = 0;
  std::chrono::steady_clock::time_point tapped_at;  // the trigger tap that opened it
};

// The bodies of the tool windows' commands. `window` is the calling window's label.
struct ToolWindowCommands {
  std::function<Status(const std::string& window, const std::string& what, const std::string& text)> log;
  std::function<Result<json>(const std::string& window)> init;
  // Runs off the UI thread and may block.
  std::function<Result<json>(const std::string& window, const std::string& op, const json& args)> query;
  std::function<Result<json>(const std::string& window, const json& params)> apply;
  std::function<Status(const std::string& window)> close;
  std::function<Status(const std::string& window)> cancel;
  std::function<Status(const std::string& window)> reveal;
  std::function<Status(const std::string& window, double w, double h)> resize;
  std::function<Result<json>(const std::string& window, const std::string& name, const std::string& data)> import;
};

struct AppServices {
  // One log record (default: the log writer).
  std::function<void(std::string_view kind, const json& fields)> log;

  // --- start-up --------------------------------------------------------------------------------
  // The installed Office components as the mask 1 Word, 2 PowerPoint, 4 Excel.
  std::function<std::uint8_t()> detect_installed_office_apps;
  // Makes the program start at log-in.
  std::function<void(bool on)> set_autostart;
  // The package family name of a packaged build.
  std::function<std::optional<std::string>()> package_family_name;
  // The tool pages' file server behind the "quorla" scheme.
  SchemeHandler serve_editor_request;
  // Opens the settings window, or brings the open one forward; returns at once.
  std::function<void(const std::string& origin)> open_settings_async;

  // --- set-up, in the order it calls them ------------------------------------------------------
  std::function<void(unsigned long window, bool click_through)> set_menu_window_styles;
  // Switches off the web view's own handling of dropped files, on the UI thread.
  std::function<void(const std::string& label)> disable_webview_external_drop;
  std::function<void()> start_menu_window_thread;
  // The scale of the monitor nearest a screen point.
  std::function<double(int x, int y)> scale_at;
  std::function<Status()> build_tray_menu;
  // The open-settings listener (start-up's own; replaced only by tests).
  std::function<void()> create_single_instance_event;
  std::function<void()> start_scroll_thread;
  std::function<void()> start_trigger_poller;
  std::function<void()> start_guide_if_first_run;
  std::function<void(const UpdaterSettings& settings)> start_auto_update_check;

  // --- menu and drop target --------------------------------------------------------------------
  // UI thread: registers the menu window's drop target; gives how many views it found.
  std::function<std::size_t(const std::string& reason)> register_drop_targets;
  std::function<MenuShowing()> current_menu_showing;

  // --- settings page and guide -----------------------------------------------------------------
  std::function<void()> guide_open;
  std::function<void(const std::string& by)> guide_close;
  std::function<json()> guide_state;
  std::function<void(const std::vector<std::string>& ticked, const std::string& current, bool finished)>
      guide_report;
  std::function<void()> open_donate_page;

  ToolWindowCommands tool_windows;
};

// The program's table.
AppServices default_app_services();

// Replaces the table for every thread; members left empty fall back to the defaults.
void set_app_services(AppServices services);
std::shared_ptr<const AppServices> app_services();

}  // namespace quorla
