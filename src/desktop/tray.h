// The tray icon: an AppIndicator with a menu of items, built on the UI thread. X11 desktops show
// no tooltip for it and give no primary click; its title stands in for the tooltip. Where only an
// XEmbed tray runs, the indicator falls back to a plain tray icon, whose tooltip is the title and
// whose either button opens the menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct TrayItem {
  std::string id;    // stable name, for activate_tray_item and logs
  std::string text;  // empty with `separator`
  bool separator = false;
  bool enabled = true;
  std::function<void()> on_activate;  // on the UI thread; hand longer work to a thread
};

struct TrayDef {
  std::string id = "main";
  std::string icon;   // an icon name of the theme or an absolute path of an icon file
  std::string icon_folder;  // a folder searched for `icon` before the theme (for the program's own icon)
  std::string title;  // what desktops show in place of a tooltip
  std::vector<TrayItem> items;
};

// Builds (or rebuilds) the tray. UI thread only; fails when the shell is not running.
Status build_tray(TrayDef def);
// Any thread: the title in place of the tooltip ("Quorla: converting 1 of 3").
void set_tray_title(std::string title);
// Any thread: replaces the items; the tray must exist.
void set_tray_items(std::vector<TrayItem> items);
// UI thread: what the menu shows, in order (separators as empty texts).
std::vector<std::string> tray_item_texts();
// UI thread: activates an item as a click would; false when no such enabled item exists.
bool activate_tray_item(const std::string& id);
// UI thread: takes the tray down (the shell does this when it stops).
void remove_tray();

// UI thread: the plain tray icon of the fallback, when the indicator has fallen back to one.
struct TrayFallbackIcon {
  bool embedded = false;  // an XEmbed tray shows it
  std::string tooltip;
};
std::optional<TrayFallbackIcon> tray_fallback_icon();

}  // namespace quorla
