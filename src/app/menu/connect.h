// Connects the menu model to the rest of the program: the job system's menu outlets (progress,
// results, the badge, the save-to picker's hold) and the settings store's "menu:settings" event.
// Start-up calls connect_menu once; the developer driver keeps its headless outlets.
#pragma once

#include "jobs/outlets.h"

namespace quorla {

// The outlets with their menu members going to the menu model; the others as they were.
JobOutlets with_menu_outlets(JobOutlets outlets);

// Installs the program's menu host, the job system's menu outlets and the settings change event.
void connect_menu();

}  // namespace quorla
