// The job watchdog: once a second it stops running jobs that overran their limit (audio, video and
// gif jobs whose progress stalled, any other job that simply ran too long) by setting their cancel
// flag; the job itself turns that into the time-out failure when its converter gives up.
#pragma once

#include <chrono>
#include <cstddef>

namespace quorla {

// Limits in whole seconds, both inclusive.
inline constexpr std::chrono::seconds kAvStallLimit{90};   // audio, video, gif: no change of progress
inline constexpr std::chrono::seconds kJobRunLimit{300};   // every other job: time since it started
inline constexpr std::chrono::seconds kWatchdogEvery{1};

// Starts the thread "quorla-watchdog" the first time it is called in the process; later calls do
// nothing, also after a failed start (jobs then run without limits).
void start_watchdog_thread();

// The watchdog thread's body.
[[noreturn]] void watch_job_timeout();

// One pass over the running jobs at the job clock's present: marks and signals every job past its
// limit and logs one "job_timeout" record for each. Returns how many it stopped.
std::size_t check_job_timeouts();

}  // namespace quorla
