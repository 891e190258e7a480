// The one live settings record of the process and its file: load at start-up (after copying the
// files of a former product's folder when ours has none), atomic saves, the change from the
// settings page and the single-field writers. Every other module reads through current_settings.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "settings/settings.h"

namespace quorla {

// ${XDG_CONFIG_HOME:-~/.config}/Quorla/settings.json
std::filesystem::path settings_file_path();

struct Migration {
  std::string from;                 // "Dravonek" or "Vesko"
  std::vector<std::string> copied;  // "settings.json", "stats.json" as far as they were copied
};

// When our settings file is missing, copies settings.json and stats.json from the first former
// folder beside ours that holds a settings.json; our existing files are never overwritten and
// the former folder stays as it is. Start-up logs a result as "migrate_settings".
std::optional<Migration> migrate_old_settings();

// Fills the live record from the file (defaults when missing or unusable; a first start writes
// the file) and logs the "settings" record. Never fails.
void load_settings();

// Writes the record atomically. The error is the system's text.
Status write_settings_file(const Settings& settings);

// A copy of the live record.
Settings current_settings();

// The "set_settings" command: checks the whole value (any problem refuses it all with
// "Some settings were not valid: ..."), keeps the live last folder, last section and guide flag,
// saves ("Could not save the settings." on failure), replaces the live record, follows a change
// of start_with_windows with autostart and tells the menu. Returns the record as stored.
Result<Settings> apply_new_settings(const json& value);

// Single-field writers: change the live record, then save it; a failed save is logged and the
// live record keeps the change.
void remember_last_section(std::string_view section);  // "convert", "tools" or "actions"
void mark_guide_done();
void remember_save_folder(const std::string& folder);  // the "Save to" picker's last pick

// Seams to the modules that land later. Each defaults to doing nothing; a hook must not wait for
// the UI thread, since the settings page's change arrives on it.
// Autostart follows a changed start_with_windows (called with the new value).
void set_autostart_hook(std::function<void(bool on)> hook);
// Emits "menu:settings" to the menu window with {"color", "style", "theme", "ink", "quor"}.
void set_menu_settings_hook(std::function<void(const json& payload)> hook);

}  // namespace quorla
