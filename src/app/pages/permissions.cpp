// The program's page permissions. Sets stand for what the pages use of the shell besides the
// program's commands: events in every window, the drag region's maximize toggle in the menu and
// settings windows, and the window operations of the tool windows. The updater's commands, and
// any moving, showing, hiding or closing of the menu window, are granted to no page.
#include "app/pages/permissions.h"

namespace quorla {

namespace {

const std::vector<std::string> kMenuAndSettings = {
    "app_version", "quor_stats", "get_settings", "set_settings", "guide_open", "open_donate", "painted", "ui_ready"};
const std::vector<std::string> kSettingsOnly = {"bubble_groups"};
const std::vector<std::string> kGuide = {"guide_state", "guide_report", "guide_close"};
const std::vector<std::string> kTools = {"tool_init",   "tool_query",  "tool_apply",  "tool_import", "tool_cancel",
                                         "tool_reveal", "tool_resize", "tool_close",  "tool_log"};

// The event module's default set: emit and listen (listening needs no call of the native side).
const std::vector<std::string> kEventSet = {std::string(kEmitPermission), "event:allow-listen"};

std::vector<std::string> permissions_of(const std::vector<std::string>& commands,
                                        std::initializer_list<std::vector<std::string>> sets) {
  std::vector<std::string> out;
  for (const auto& command : commands) out.push_back(command_permission(command));
  for (const auto& set : sets) out.insert(out.end(), set.begin(), set.end());
  return out;
}

}  // namespace

const std::vector<std::string>& granted_commands() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (const auto* list : {&kMenuAndSettings, &kSettingsOnly, &kGuide, &kTools}) v.insert(v.end(), list->begin(), list->end());
    return v;
  }();
  return all;
}

PermissionAuthority page_permissions() {
  // The core default set: events, and of the window operations only the drag region's toggle.
  const std::vector<std::string> core_set = [] {
    std::vector<std::string> v = kEventSet;
    v.emplace_back(kWindowInternalToggleMaximizePermission);
    return v;
  }();
  const std::vector<std::string> window_set = {
      std::string(kWindowClosePermission), std::string(kWindowMinimizePermission),
      std::string(kWindowStartDraggingPermission), std::string(kWindowToggleMaximizePermission),
      std::string(kWindowInternalToggleMaximizePermission)};
  return PermissionAuthority({
      {{"menu", "settings"}, permissions_of(kMenuAndSettings, {core_set})},
      {{"settings"}, permissions_of(kSettingsOnly, {})},
      {{"guide"}, permissions_of(kGuide, {kEventSet})},
      {{"tool-*"}, permissions_of(kTools, {kEventSet, window_set})},
  });
}

}  // namespace quorla
