// The process's spine: the single-instance decision, the log, the start-up clean-ups and loads in
// their fixed order, the shell built with the program's handlers, and its loop on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "app/start/context.h"

namespace quorla {

// Ends the process when a panic escaped start-up, the set-up failed or the context could not be made.
inline constexpr int kPanicExitCode = 101;

// The whole start; gives the process's exit code: 0 for a second instance, a failed shell build and
// Quit, kPanicExitCode when the set-up or the context failed. May throw: main turns that into a panic.
int app_main();

// What a program's main does after its own set-up: app_main with an escaped panic reported, a moment for
// the last log records to reach the file, then the process ends with the code (no static destructors
// pulling things out from under threads still running).
[[noreturn]] void run_app_and_exit();

// The navigation guard: refuses (and logs) every "file" address; allows everything else, which the
// shell's own rule then judges.
bool block_file_navigation(const std::string& label, const std::string& url);

// The program's icon (an SVG of the embedded pages); empty when the build holds none.
std::string_view app_icon_svg();

// The body of the start-up thread that builds the application context around the embedded pages.
AppContext run_app_context_thread();

}  // namespace quorla
