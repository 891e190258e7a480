// The watchdog: which running jobs it stops and when, its records, and how a stopped job ends.
#include "jobs/watchdog.h"

#include <gtest/gtest.h>

#include "cancel_fixture.h"
#include "jobs/job_state.h"
#include "jobs/submit.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
using testing::FamilyCall;
using Paths = std::vector<std::filesystem::path>;

// Checks when check_job_timeouts stops a running job and what it leaves in the log. The first test
// puts hand-made records straight into the shared running_jobs() table, so each limit can be
// probed to the millisecond without any converter. The second submits an image job and a video job
// whose converter body blocks until cancelled, then follows them through to their results. Both
// tests move the clock by hand and call the check themselves, so the order is: jobs in the table,
// advance, check, read the log.
struct WatchdogTest : testing::HeldJobsTest {
  // The id of the running job of the given tool window, or of the menu when none is given.
  std::uint64_t running_job_id(std::optional<std::uint64_t> editor) {
    // Job threads use this table too, so the scan holds its mutex.
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    for (const auto& [id, job] : table.jobs)
      if (job.editor_id == editor) return id;
    // Zero stands for no match; the caller rules it out before using the id as a log key.
    return 0;
  }
};

TEST_F(WatchdogTest, LimitsAreWholeSecondsOfStalledProgressForAvAndOfRunningForTheRest) {
  struct Case {
    const char* what;
    bool av;
    std::chrono::nanoseconds running;       // since the job started
    std::chrono::nanoseconds since_change;  // since its fraction last changed
    bool fired_before;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"av stalled just short of 90 s", true, 3600s, 90s - 1ms, false, false},
      {"av stalled 90 s", true, 90s, 90s, false, true},
      {"av that keeps progressing for an hour", true, 3600s, 59s, false, false},
      {"other just short of 300 s", false, 300s - 1ms, 1s, false, false},
      {"other at 300 s, progressing", false, 300s, 0s, false, true},
      {"already stopped once", true, 3600s, 3600s, true, false},
  };
  // The cases reach back up to 3600 s from now. Advancing an hour first keeps those instants from
  // falling before the clock's starting point.
  clock.advance(1h);
  const JobInstant now = job_clock_now();
  std::vector<std::uint64_t> ids;
  std::vector<CancelFlag> flags;
  {
    // This scope releases the mutex before check_job_timeouts has to go through the same table.
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    for (const auto& c : cases) {
      RunningJob job;
      job.started = now - c.running;
      job.last_change = now - c.since_change;
      job.cancel_flag = make_cancel_flag();
      // 0.25 is exact in binary, so the float compares equal to the literal in the expected JSON
      // record.
      job.fraction = 0.25f;
      job.av = c.av;
      job.fired = c.fired_before;
      ids.push_back(take_job_id());
      // The flag handle is kept here because the job itself is moved into the table on the next
      // line.
      flags.push_back(job.cancel_flag);
      table.jobs.emplace(ids.back(), std::move(job));
    }
  }
  check_job_timeouts();
  check_job_timeouts();  // a second pass finds nothing new

  auto records = out.logs("job_timeout");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Records are matched by job id, not by position, so the test does not depend on the order in
    // which the table is walked.
    auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r["key"] == ids[i]; });
    EXPECT_EQ(it != records.end(), c.fires) << c.what;
    EXPECT_EQ(flags[i]->load(), c.fires) << c.what;
    if (it == records.end()) continue;
    auto whole = [](std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
    EXPECT_EQ(*it, (nlohmann::json{{"ev", "job_timeout"}, {"key", ids[i]}, {"av", c.av}, {"editor", nullptr},
                                   {"running_s", whole(c.running)}, {"since_change_s", whole(c.since_change)},
                                   {"fraction", 0.25}}))
        << c.what;
  }
  // Two cases fire, the av job at 90 s and the other at 300 s. A repeat from the second pass would
  // make this four.
  EXPECT_EQ(records.size(), 2u);

  // No thread runs these hand-made jobs, so nothing else would take them out of the shared table
  // before later tests use it.
  auto& table = running_jobs();
  std::lock_guard lock(table.mu);
  for (auto id : ids) table.jobs.erase(id);
}

TEST_F(WatchdogTest, AStalledVideoAndAnOverlongImageJobEndTimedOut) {
  body = [](const FamilyCall&, const ProgressSink& sink) -> ConverterResult {
    EXPECT_TRUE(testing::wait_cancelled(sink));
    return fail(kCancelledText);
  };
  submit_jobs(90, kSectionConvert, "PNG", Paths{"/p/big.tif"}, {});
  submit_tool_job("Trim", kVideo, Paths{"/v/long.mov"}, window(9), std::nullopt);
  // Both jobs must have started before the clock moves. One starting after the advance would get a
  // later start time and reach its limit later than the test expects.
  ASSERT_TRUE(wait_started(2));
  const auto image_id = running_job_id(std::nullopt);
  const auto video_id = running_job_id(9);
  ASSERT_NE(image_id, 0u);
  ASSERT_NE(video_id, 0u);

  clock.advance(89s);
  check_job_timeouts();
  EXPECT_TRUE(out.logs("job_timeout").empty());

  // The video never reported: it is stopped once 90 s have passed since it started.
  clock.advance(1s);
  check_job_timeouts();
  ASSERT_TRUE(out.wait_tool_done(1));
  EXPECT_EQ(out.logs("job_timeout"),
            (std::vector<nlohmann::json>{{{"ev", "job_timeout"}, {"key", video_id}, {"av", true}, {"editor", 9},
                                          {"running_s", 90}, {"since_change_s", 90}, {"fraction", 0.0}}}));
  auto done = out.tool_done()[0];
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.text, "This took too long and was stopped.\nwatchdog: Cancelled.");
  // The image job is still held at this point, so the first job record is the video's.
  auto video_record = out.logs("job").at(0);
  EXPECT_EQ(video_record["editor"], 9);
  EXPECT_EQ(video_record["timed_out"], true);

  // The image may progress all it likes; 300 s of running is its limit.
  clock.advance(210s);
  // 90 s and 210 s add up to 300 s since the image job started. The second call must not log it
  // again, which the count of two below confirms.
  check_job_timeouts();
  check_job_timeouts();
  ASSERT_TRUE(out.wait_results(1));
  auto timeouts = out.logs("job_timeout");
  ASSERT_EQ(timeouts.size(), 2u);
  EXPECT_EQ(timeouts[1]["key"], image_id);
  EXPECT_EQ(timeouts[1]["av"], false);
  EXPECT_EQ(timeouts[1]["editor"], nullptr);
  EXPECT_EQ(timeouts[1]["running_s"], 300);
  auto result = out.results()[0];
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "This took too long and was stopped.");
  EXPECT_EQ(result.detail, "watchdog: Cancelled.");
  EXPECT_EQ(out.logs("job").at(1)["timed_out"], true);
  EXPECT_TRUE(out.counted().empty());
}

}  // namespace
}  // namespace quorla
