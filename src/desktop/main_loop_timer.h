// One-shot timers on the UI thread's main loop. Unlike a sleeping thread, such a timer cannot fail
// to start while the loop runs, so what it is meant to end always ends.
#pragma once

#include <cstdint>
#include <functional>

namespace quorla {

// Runs `fire` once on the UI thread after `ms`. False (nothing scheduled) when the shell does not
// run. An exception escaping `fire` is reported as a panic and goes no further.
bool add_main_loop_timeout(std::uint32_t ms, std::function<void()> fire);

}  // namespace quorla
