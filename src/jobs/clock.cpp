#include "jobs/clock.h"

#include <memory>
#include <mutex>

#include "base/seam.h"

namespace quorla {
namespace {

using Steady = std::chrono::steady_clock;

// Taken when the program loads, so the first reads of the clock are not near zero (the throttles
// start from 0 and would swallow a first report at the origin).
const Steady::time_point kOrigin = Steady::now();

// Empty: the steady clock.
constinit Seam<std::function<JobInstant()>> g_fake;

}  // namespace

JobInstant job_clock_now() {
  if (auto fake = g_fake.get(); *fake) return (*fake)();
  return std::chrono::duration_cast<JobInstant>(Steady::now() - kOrigin);
}

std::uint64_t job_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(job_clock_now()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void set_job_clock(std::function<JobInstant()> clock) { g_fake.set(std::move(clock)); }

}  // namespace quorla
