// A job's progress reports: what the running entry keeps (the watchdog's measure) and what reaches
// the tool window.
#include "jobs/job_progress.h"

#include <gtest/gtest.h>

#include <limits>

#include "job_fixture.h"
#include "jobs/job_state.h"

namespace quorla {
namespace {

using testing::Captured;

// Puts one running job into the process-wide table by hand, without a pool, and feeds it
// fractions. Each report can show up in two places: the table entry, with its fraction and time of
// last change, and the events recorded for the tool window. The report helper moves the clock
// first, so the window's pace swallows nothing unless a test bypasses the helper. The destructor
// takes the entry out again, because the table outlives the test.
struct JobProgressTest : testing::JobTestBase {
  JobProgressTest() {
    clock.advance_ms(10'000);
    job_id = take_job_id();
    RunningJob entry;
    entry.started = entry.last_change = job_clock_now();
    entry.cancel_flag = make_cancel_flag();
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    table.jobs[job_id] = entry;
    state.tool_window = ToolWindowRequest{"tool-1", "/cache", nullptr, 1};
    state.job_id = job_id;
    // Has to match the current generation, or the window would receive nothing.
    state.generation = cancel_generation().load();
  }
  ~JobProgressTest() override {
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    table.jobs.erase(job_id);
  }
  RunningJob entry() {
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    return table.jobs.at(job_id);
  }
  void report(float f) {
    clock.advance_ms(150);  // clear of the tool window's pace
    report_job_fraction(state, f);
  }

  std::uint64_t job_id = 0;
  JobProgressState state;
  Captured out;
};

TEST_F(JobProgressTest, OnlyAChangedFractionCountsAsProgress) {
  report(0.4f);
  report(0.5f);
  JobInstant moved = entry().last_change;
  // The clock stands still between reports, so the stamp can be compared exactly.
  EXPECT_EQ(moved, job_clock_now());
  report(0.5f);
  report(0.5f + std::numeric_limits<float>::epsilon());  // within one float step: no change
  EXPECT_EQ(entry().last_change, moved);
  EXPECT_EQ(entry().fraction, 0.5f);
  report(0.6f);
  EXPECT_GT(entry().last_change, moved);
}

TEST_F(JobProgressTest, TheEntryKeepsTheRawFractionThePagesGetItClamped) {
  report(1.3f);
  EXPECT_EQ(entry().fraction, 1.3f);
  report(-0.2f);
  EXPECT_EQ(entry().fraction, -0.2f);
  // The same two reports, 1.3 and -0.2, reach the window as 1 and 0.
  EXPECT_EQ(out.tool_progress(), (std::vector<float>{1.0f, 0.0f}));
}

TEST_F(JobProgressTest, NonFiniteFractionsAreDropped) {
  report(0.25f);
  JobInstant before = entry().last_change;
  // NaN differs even from itself, so a plain comparison with the last fraction would take it for
  // progress and renew the stamp.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) report(bad);
  EXPECT_EQ(entry().fraction, 0.25f);
  EXPECT_EQ(entry().last_change, before);
  EXPECT_EQ(out.tool_progress(), (std::vector<float>{0.25f}));
}

TEST_F(JobProgressTest, AStaleJobUpdatesItsEntryButPublishesNothing) {
  state.generation = cancel_generation().load() + 1;  // as if submitted under another generation
  report(0.7f);
  EXPECT_EQ(entry().fraction, 0.7f);
  EXPECT_TRUE(out.tool_progress().empty());
}

TEST_F(JobProgressTest, AToolWindowGetsAtMostOneEventPer100Ms) {
  std::vector<std::uint64_t> sent_at;
  std::uint64_t start = clock.ms();
  for (int i = 1; i <= 33; ++i) {
    clock.advance_ms(30);
    // Called directly, since the helper's 150 ms step would let every report through. The
    // fractions all differ, so only the pace can hold one back.
    report_job_fraction(state, i / 40.0f);
    // After the event at 30 ms, the reports at 60, 90 and 120 come 30, 60 and 90 ms later and are
    // held; the one at 150 is 120 ms later and passes.
    if (out.tool_progress().size() > sent_at.size()) sent_at.push_back(clock.ms() - start);
  }
  // The first report passes (nothing sent yet), then every fourth: 120 ms apart.
  EXPECT_EQ(sent_at, (std::vector<std::uint64_t>{30, 150, 270, 390, 510, 630, 750, 870, 990}));
}

}  // namespace
}  // namespace quorla
