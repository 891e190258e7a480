// Handing things to the desktop: an address to its default program (GIO's handler lookup, as
// `gio open` does), a file shown selected in the user's file manager over D-Bus, and a program
// started detached from an argument list. Nothing here goes through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

// Launches the default program for the address's scheme ("https:", "mailto:") and returns once it
// was started; fails with GIO's text when no program handles the scheme or it cannot start.
Status open_uri_with_default_app(const std::string& uri);

// Opens a local file or folder with its default program (a folder: the file manager on it).
Status open_path_with_default_app(const std::filesystem::path& path);

// Asks the file manager to show the file selected (org.freedesktop.FileManager1.ShowItems on the
// session bus, answered within a few seconds). Fails when there is no session bus or no file
// manager answers.
Status show_item_in_file_manager(const std::filesystem::path& file);

// Starts argv[0] (looked up in PATH) with the rest as its arguments, stdin from /dev/null, no
// descriptor of ours inherited, and never waits for it (it is not our child to reap); see
// core/detached.h, which also starts one in a given folder.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace quorla
