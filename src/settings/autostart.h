// Starting the program when the user logs in: the XDG autostart entry is written or removed as the
// "start_with_windows" setting says, and the former product's entry is taken away. There is no
// packaged build here, so the packaged-build services answer as a plain build does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorla {

// ${XDG_CONFIG_HOME:-~/.config}/autostart/quorla.desktop
std::filesystem::path autostart_file_path();
// The entry a former product left beside ours ("vesko.desktop").
std::filesystem::path former_autostart_file_path();

// One argument of an Exec line: quoted and escaped by the Desktop Entry rules (the quoting of the
// command line, "%" doubled, then the escapes of a string value), so any UTF-8 path survives.
std::string desktop_exec_argument(std::string_view argument);
// A Desktop Entry string value: backslash, newline, tab and carriage return escaped.
std::string desktop_string_value(std::string_view text);

// The whole entry that starts `program`. Fails when the path is not UTF-8 (an entry cannot hold it).
Result<std::string> autostart_entry_text(const std::filesystem::path& program);

// The program file of this process. The error is the system's text.
Result<std::filesystem::path> running_program_path();

// Applies the wanted state: removes the former product's entry (whatever comes of it), then writes
// our entry starting `program` (on) or removes it (off). Gives "set" or "removed", or the error text.
Result<std::string> apply_autostart(bool on, const std::filesystem::path& program);

// Applies the wanted state for this program and logs "autostart" {"on", "result"} or "error"
// {"where": "autostart", "error"}. Nothing is retried and nothing is told to the user.
void set_autostart(bool on);

// A packaged build's family name: never one here.
std::optional<std::string> package_family_name();
// Where a packaged build really keeps a file of the state folder: the same path here.
std::filesystem::path map_packaged_path(const std::filesystem::path& path);

}  // namespace quorla
