// The tray icon's menu: eight items, each handing its work to a short-lived thread of its own, so
// the window thread that delivers the clicks never waits. Also the donation page and Quit.
// The indicator has no primary click and no tooltip: its title carries the tooltip's text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorla {

struct TrayMenuEntry {
  std::string id;
  std::string label;
};

// The items from top to bottom; a packaged build has no "update" (the store updates it).
std::vector<TrayMenuEntry> tray_menu_entries(bool packaged);

// Builds the icon ("main", titled "Quorla") and its menu once, on the UI thread, and logs "tray"
// {"ok": true, "rect": null} (the indicator does not tell where it is drawn). The caller logs a failure.
Status build_tray_menu();

// What a click on an item starts; an unknown id does nothing. UI thread or any other.
void on_tray_menu_event(std::string_view id);

// The donation page on the thread "quorla-open-url"; also the "open_donate" command's body.
void open_donate_page();
std::string donate_page_url();  // the maker's site + "/donate/"

// Opens the address with the default program and logs "open_url" {"url", "ok"} (and "error").
void open_url(const std::string& url);

// The body of "quorla-quit": logs "quit", resets the menu, closes every tool window, cancels all
// jobs and waits at most 3 s for them, then ends the program with code 0.
void quit_from_menu();

// Calls into modules that land on their own. Members left empty keep their defaults: the tool
// windows' close closes every window labelled "tool-" and a number, and the on-demand update check
// starts "quorla-update-now".
struct TrayHooks {
  std::function<void(std::string_view origin)> close_all_tool_windows;
  std::function<void()> start_update_now;
};
void set_tray_hooks(TrayHooks hooks);

}  // namespace quorla
