/*
 * Connects the updater's hooks to the program's message boxes, menu state, tool windows and exit.
 * The settings are stored first, then the filled hooks are handed over; start_updater does both
 * before it starts the automatic check, so the check finds them in place.
 */
#include "app/start/updater.h"

#include "app/menu/state.h"
#include "app/tools/tool_windows.h"
#include "desktop/message_box.h"
#include "desktop/shell.h"
#include "update/updater.h"

namespace quorla {

void install_updater(const UpdaterSettings& settings) {
  set_updater_settings(settings);
  UpdateHooks h;
  h.ask = [](const std::string& text) {
    auto yes = ask_yes_no("Quorla update", text);
    // A question box that fails counts as a no.
    return yes.ok() && *yes;
  };
  h.message = [](const std::string& text, UpdateIcon icon) {
    (void)show_message_box("Quorla", text,
                           icon == UpdateIcon::warning ? MessageIcon::warning : MessageIcon::information);
  };
  h.reset_menu = [] { reset_menu_state(); };
  h.close_tool_windows = [](std::string_view origin) { close_all_tool_windows(origin); };
  h.exit = [](int code) { exit_app(code); };
  set_update_hooks(std::move(h));
}

void start_updater(const UpdaterSettings& settings) {
  install_updater(settings);
  start_auto_update_check();
}

}  // namespace quorla
