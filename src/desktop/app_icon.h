// The application's own icon (an SVG of the embedded pages): written where the tray's host and
// the autostart entry find it, and made the default icon of every window.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quorla {

// Any thread: writes the icon to app_icon_file() unless that file already holds these bytes
// (replaced atomically, never through a link). Gives the file's path.
Result<std::filesystem::path> install_app_icon(std::string_view svg);

// UI thread, shell running: every window made from now on (and those already open) shows the icon.
Status set_default_window_icon(std::string_view svg);

}  // namespace quorla
