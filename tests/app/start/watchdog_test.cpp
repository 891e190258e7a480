// The drop-target watchdog's schedule on a clock of the test's own: when it stops, what it posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/start/setup.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

struct WatchdogRun {
  std::vector<std::string> posted;  // each with the fake time it was posted at
  std::chrono::milliseconds now{0};
};

// Runs the watchdog; the drop target becomes ready at `ready_at` (never when negative).
WatchdogRun run_watchdog(std::chrono::milliseconds ready_at) {
  WatchdogRun run;
  DropTargetWatchdogSteps steps;
  steps.sleep_for = [&](std::chrono::milliseconds d) { run.now += d; };
  steps.ready = [&] { return ready_at >= 0ms && run.now >= ready_at; };
  steps.post_registration = [&](const std::string& reason) {
    run.posted.push_back(reason + "@" + std::to_string(run.now.count()));
  };
  drop_target_watchdog(steps);
  return run;
}

TEST(DropTargetWatchdog, PostsOnItsScheduleUntilTheDropTargetIsReady) {
  const std::vector<std::string> all = {"timer_800ms@800",   "timer_1500ms@1500", "timer_2500ms@2500",
                                        "timer_4000ms@4000", "timer_6000ms@6000", "timer_9000ms@9000"};
  struct Case {
    std::chrono::milliseconds ready_at;
    std::size_t posts;
    std::chrono::milliseconds ends_at;
  };
  const Case cases[] = {
      {-1ms, 6, 9000ms},   // never ready (no page, or its registration failed): six attempts, then it ends
      {300ms, 0, 800ms},   // ready within 0.8 s: no attempt at all
      {800ms, 0, 800ms},   // ready exactly when it wakes
      {2000ms, 2, 2500ms}, // ready between attempts: it stops at the next wake
      {8999ms, 5, 9000ms},
  };
  for (const auto& c : cases) {
    WatchdogRun run = run_watchdog(c.ready_at);
    std::vector<std::string> expected(all.begin(), all.begin() + c.posts);
    EXPECT_EQ(run.posted, expected) << "ready at " << c.ready_at.count();
    EXPECT_EQ(run.now, c.ends_at) << "ready at " << c.ready_at.count();
  }
}

}  // namespace
}  // namespace quorla
