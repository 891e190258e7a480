// The job system's clock: monotonic time since the program started. The progress throttles, job
// durations and the watchdog's limits all read it here, so tests can swap in a clock they move by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quorla {

using JobInstant = std::chrono::nanoseconds;  // since the clock's origin

JobInstant job_clock_now();
std::uint64_t job_clock_ms();  // whole milliseconds of job_clock_now()

// Replaces the clock for every thread; an empty function restores the real one.
void set_job_clock(std::function<JobInstant()> clock);

}  // namespace quorla
