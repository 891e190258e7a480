// The program's side of the single-instance guard: a second start asks the running one to open its
// settings, and the running one listens for that on the "quorla-single" thread.
#pragma once

#include <chrono>

namespace quorla {

// How long a second start keeps trying to reach the running instance, which listens only once its
// windows exist.
inline constexpr std::chrono::milliseconds kSignalPatience{3000};

// A second start: true when the running instance was reached.
bool signal_first_instance();

// Set-up: opens the listening socket and starts "quorla-single". When the socket cannot be opened,
// logs "error" {"where": "single instance event"} and the program runs without a listener.
void create_single_instance_event();

}  // namespace quorla
