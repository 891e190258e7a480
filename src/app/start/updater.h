// Puts the updater into the program: its boxes, the menu, the tool windows and the program's end.
#pragma once

#include "update/settings.h"

namespace quorla {

// Fills the updater's seam and settings; then start_auto_update_check (a packaged build logs instead).
void install_updater(const UpdaterSettings& settings);
void start_updater(const UpdaterSettings& settings);

}  // namespace quorla
