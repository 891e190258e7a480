// Connects the menu model to the rest of the program: the job system's menu outlets (progress,
// results, the badge, the save-to picker's hold), the point its dialogs open at, and the settings
// store's "menu:settings" event.
// Start-up calls connect_menu once; the developer driver keeps its headless outlets.
#pragma once

#include "jobs/outlets.h"

namespace quorla {

// The outlets with their menu members going to the menu model; the others as they were.
JobOutlets with_menu_outlets(JobOutlets outlets);

// The dialogs a drop asks (the "Save to" picker, Copy to and Move to, Open with) come up where
// the menu was last armed; none before the first arming.
void connect_menu_anchor();

// Installs the program's menu host, the job system's menu outlets, the dialogs' anchor and the
// settings change event.
void connect_menu();

}  // namespace quorla
