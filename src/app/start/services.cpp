// The program's table of neighbouring calls: every member is the program's own module.
#include "app/start/services.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/menu/droptarget.h"
#include "app/menu/placement.h"
#include "app/menu/scroll.h"
#include "app/menu/state.h"
#include "app/menu/trigger.h"
#include "app/pages/app_windows.h"
#include "app/pages/guide.h"
#include "app/pages/tray_menu.h"
#include "app/start/single_instance.h"
#include "app/start/updater.h"
#include "app/tools/tool_windows.h"
#include "base/hooks.h"
#include "base/seam.h"
#include "core/office/office.h"
#include "desktop/shell.h"
#include "desktop/window_placement.h"
#include "settings/autostart.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace quorla {
namespace {

// Completes a partly filled table from a freshly built default one. The members are listed by
// hand: a new member of AppServices needs a line here as well as in default_app_services, or a
// table that leaves it out would be stored with that call empty.
AppServices with_defaults(AppServices s) {
  const AppServices d = default_app_services();
  fill_missing(s.log, d.log);
  fill_missing(s.detect_installed_office_apps, d.detect_installed_office_apps);
  fill_missing(s.set_autostart, d.set_autostart);
  fill_missing(s.package_family_name, d.package_family_name);
  fill_missing(s.serve_editor_request, d.serve_editor_request);
  fill_missing(s.open_settings_async, d.open_settings_async);
  fill_missing(s.set_menu_window_styles, d.set_menu_window_styles);
  fill_missing(s.disable_webview_external_drop, d.disable_webview_external_drop);
  fill_missing(s.start_menu_window_thread, d.start_menu_window_thread);
  fill_missing(s.scale_at, d.scale_at);
  fill_missing(s.build_tray_menu, d.build_tray_menu);
  fill_missing(s.create_single_instance_event, d.create_single_instance_event);
  fill_missing(s.start_scroll_thread, d.start_scroll_thread);
  fill_missing(s.start_trigger_poller, d.start_trigger_poller);
  fill_missing(s.start_guide_if_first_run, d.start_guide_if_first_run);
  fill_missing(s.start_auto_update_check, d.start_auto_update_check);
  fill_missing(s.register_drop_targets, d.register_drop_targets);
  fill_missing(s.current_menu_showing, d.current_menu_showing);
  fill_missing(s.guide_open, d.guide_open);
  fill_missing(s.guide_close, d.guide_close);
  fill_missing(s.guide_state, d.guide_state);
  fill_missing(s.guide_report, d.guide_report);
  fill_missing(s.open_donate_page, d.open_donate_page);
  // The tool windows' commands are a table within the table and are filled one by one, so a caller
  // can replace a single command and keep the rest. `t` refers into `s`, so what is filled in here
  // is part of the returned value.
  ToolWindowCommands& t = s.tool_windows;
  const ToolWindowCommands& dt = d.tool_windows;
  fill_missing(t.log, dt.log);
  fill_missing(t.init, dt.init);
  fill_missing(t.query, dt.query);
  fill_missing(t.apply, dt.apply);
  fill_missing(t.close, dt.close);
  fill_missing(t.cancel, dt.cancel);
  fill_missing(t.reveal, dt.reveal);
  fill_missing(t.resize, dt.resize);
  fill_missing(t.import, dt.import);
  return s;
}

// constinit makes the compiler insist on constant initialisation, so the seam is ready before any
// other file's dynamic initialisers run. That is why it is given the function that builds the
// defaults and not a finished table.
constinit Seam<AppServices> g_services(default_app_services);

}  // namespace

// Builds a new table on each call. Making it starts nothing: the members only forward to the
// modules once they are called, so with_defaults can build one just to copy from it.
AppServices default_app_services() {
  AppServices s;
  s.log = [](std::string_view kind, const json& fields) { write_log_record(kind, fields); };

  // The same probe as the developer driver's: the LibreOffice components found installed.
  s.detect_installed_office_apps = [] { return quorla::detect_installed_office_apps(); };
  s.set_autostart = [](bool on) { set_autostart(on); };
  s.package_family_name = [] { return package_family_name(); };
  s.serve_editor_request = handle_page_file_request;
  s.open_settings_async = [](const std::string& origin) { open_settings_async(origin); };

  // The window's definition already makes it a never-focused, on-top popup; what is left of its
  // styles is whether clicks pass through it.
  s.set_menu_window_styles = [](unsigned long window, bool click_through) {
    // The window number only tells whether a native window exists: at 0 nothing is done, and
    // otherwise the window is addressed by its label. A failure is dropped, as the member returns
    // nothing.
    if (window != 0) (void)set_window_click_through("menu", click_through);
  };
  s.disable_webview_external_drop = [](const std::string& label) { disable_webview_external_drop(label); };
  s.start_menu_window_thread = [] { start_menu_window_thread(); };
  s.scale_at = [](int x, int y) {
    auto area = work_area_and_scale_at(x, y);
    // A point for which no work area is found counts as unscaled, so callers always get a usable
    // factor.
    return area ? area->scale : 1.0;
  };
  s.build_tray_menu = [] { return build_tray_menu(); };
  s.create_single_instance_event = [] { create_single_instance_event(); };
  s.start_scroll_thread = [] { start_scroll_thread(); };
  s.start_trigger_poller = [] { start_trigger_poller(); };
  s.start_guide_if_first_run = [] { start_guide_if_first_run(); };
  s.start_auto_update_check = [](const UpdaterSettings& settings) { start_updater(settings); };

  s.register_drop_targets = [](const std::string& reason) { return register_drop_targets(reason); };
  s.current_menu_showing = [] {
    // Both fields are read under a single lock, so the show id and the key time belong to the same
    // moment. Two separate reads could pair the id of one showing with the key time of the next.
    auto state = lock_menu_state();
    return MenuShowing{state->show_id, state->key_pressed_at};
  };

  s.guide_open = [] { guide_open(); };
  // Returns before the guide window is closed, because guide_close hands the closing to the UI
  // thread; a caller must not take the return as proof that the window is gone.
  s.guide_close = [](const std::string& by) { guide_close(by); };
  s.guide_state = [] { return guide_state_answer(); };
  s.guide_report = [](const std::vector<std::string>& ticked, const std::string& current, bool finished) {
    guide_report(ticked, current, finished);
  };
  s.open_donate_page = [] { open_donate_page(); };

  // Taken whole from the tool windows' module, so which of those commands have a default is
  // decided there.
  s.tool_windows = tool_window_commands();
  return s;
}

// Starts again from the defaults on each call and does not build on the table set before: setting
// only `log` and later only `guide_open` leaves `log` at its default.
void set_app_services(AppServices services) { g_services.set(with_defaults(std::move(services))); }

// The shared pointer keeps the table alive for as long as the caller holds it, even when
// set_app_services installs another meanwhile. A caller that makes several calls should hold one
// pointer, so that they all go to the same table.
std::shared_ptr<const AppServices> app_services() { return g_services.get(); }

}  // namespace quorla
