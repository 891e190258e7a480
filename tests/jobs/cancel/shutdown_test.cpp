// Shutting the jobs down before the program quits: cancel everything, then wait a bounded time for
// running jobs and file actions.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cancel_fixture.h"
#include "jobs/cancel.h"
#include "jobs/job_state.h"
#include "jobs/submit.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
using testing::FamilyCall;
using Paths = std::vector<std::filesystem::path>;

struct ShutdownTest : testing::HeldJobsTest {};

TEST_F(ShutdownTest, WithNothingRunningItReturnsAtOnce) {
  EXPECT_EQ(shutdown_jobs(kShutdownWait), 0u);
  EXPECT_TRUE(quitting().load());
  EXPECT_EQ(out.logs("jobs_shutdown"),
            (std::vector<nlohmann::json>{
                {{"ev", "jobs_shutdown"}, {"queued_dropped", 0}, {"still_running", 0}, {"ms", 0.0}}}));
  EXPECT_EQ(out.logs("jobs_cancelled").at(0)["by"], "quit");
  // While quitting, the menu's badge is left alone.
  for (const auto& e : out.events()) EXPECT_NE(e, "hide:cancelled");

  // A file action that starts after the quit began is stopped from the outset.
  auto token = register_action_cancel_token();
  EXPECT_TRUE(token.flag->load());
  release_action_cancel_token(token.id);
}

TEST_F(ShutdownTest, WaitsForJobsAndFileActionsThatStop) {
  set_job_clock(nullptr);
  body = [](const FamilyCall&, const ProgressSink& sink) -> ConverterResult {
    EXPECT_TRUE(testing::wait_cancelled(sink));
    std::this_thread::sleep_for(50ms);  // winding down takes a moment
    return fail(kCancelledText);
  };
  submit_jobs(30, kSectionConvert, "MP3", Paths{"/a/1.wav", "/a/2.wav"}, {});
  ASSERT_TRUE(wait_started(1));
  auto token = register_action_cancel_token();
  std::thread action([token] {
    testing::eventually([&] { return token.flag->load(); });
    std::this_thread::sleep_for(80ms);
    release_action_cancel_token(token.id);
  });

  EXPECT_EQ(shutdown_jobs(kShutdownWait), 0u);
  action.join();
  auto record = out.logs("jobs_shutdown").at(0);
  EXPECT_EQ(record["queued_dropped"], 1);
  EXPECT_EQ(record["still_running"], 0);
  EXPECT_GE(record["ms"].get<double>(), 80.0);
  EXPECT_EQ(out.logs("jobs_cancelled").back()["running_signalled"], 2);
  EXPECT_EQ(running_job_count().load(), 0u);
  EXPECT_TRUE(out.results().empty());
}

// A run waits for its running job's record to end, but not past the shut-down's wait: a job that does
// not stop in time leaves its run to end before the program does.
TEST_F(ShutdownTest, ARunEndsAfterItsStoppedJobOrWhenTheWaitRunsOut) {
  set_job_clock(nullptr);
  std::atomic<bool> let_go{false};
  body = [&](const FamilyCall& c, const ProgressSink& sink) -> ConverterResult {
    EXPECT_TRUE(testing::wait_cancelled(sink));
    if (c.inputs.front() == "/p/stuck.jpg") EXPECT_TRUE(testing::eventually([&] { return let_go.load(); }));
    return fail(kCancelledText);
  };
  submit_jobs(40, kSectionConvert, "PNG", Paths{"/p/stops.jpg"}, {});
  submit_jobs(41, kSectionConvert, "PNG", Paths{"/p/stuck.jpg"}, {});
  ASSERT_TRUE(wait_started(2));
  EXPECT_EQ(shutdown_jobs(300ms), 1u);
  std::vector<std::string> order;
  for (const auto& r : out.logs()) {
    const std::string ev = r["ev"];
    if (ev == "job" || ev == "jobs_done") order.push_back(ev + " " + r["id"].dump());
    if (ev == "jobs_shutdown") order.push_back(ev);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"job 40", "jobs_done 40", "jobs_done 41", "jobs_shutdown"}));
  let_go = true;
  ASSERT_TRUE(out.wait_logs("job", 2));
  EXPECT_EQ(out.logs("jobs_done").size(), 2u) << "a run ends once";
}

TEST_F(ShutdownTest, GivesUpAfterTheTimeoutOnWorkThatDoesNotStop) {
  set_job_clock(nullptr);
  auto token = register_action_cancel_token();  // an action that never looks at its flag
  EXPECT_EQ(shutdown_jobs(200ms), 1u);
  auto record = out.logs("jobs_shutdown").back();
  EXPECT_EQ(record["still_running"], 1);
  EXPECT_GE(record["ms"].get<double>(), 200.0);
  release_action_cancel_token(token.id);
}

}  // namespace
}  // namespace quorla
