// "Cancel conversions", the cancel of one tool window's jobs, and the cancel flags of file actions.
#include "jobs/cancel.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cancel_fixture.h"
#include "jobs/job_state.h"
#include "jobs/submit.h"

namespace quorla {
namespace {

using testing::FamilyCall;
using Paths = std::vector<std::filesystem::path>;

struct CancelTest : testing::HeldJobsTest {};

TEST_F(CancelTest, CancelConversionsDropsTheQueueAndStopsTheRunningJob) {
  std::atomic<bool> let_go{false};
  body = [&](const FamilyCall&, const ProgressSink& sink) -> ConverterResult {
    EXPECT_TRUE(testing::wait_cancelled(sink));
    EXPECT_TRUE(testing::eventually([&] { return let_go.load(); }));
    sink.report(0.9f);  // late progress of a job the cancel left behind
    return fail(kCancelledText);
  };
  submit_jobs(70, kSectionConvert, "MP4", Paths{"/v/1.mov", "/v/2.mov", "/v/3.mov"}, {});
  ASSERT_TRUE(wait_started(1));
  const auto generation = cancel_generation().load();
  const auto progress_before = out.progress().size();

  EXPECT_EQ(cancel_all_jobs("tray"), (CancelCounts{2, 1}));
  EXPECT_EQ(cancel_generation().load(), generation + 1);

  // The two queued jobs end at once, unrun; the run is closed as cancelled.
  auto jobs = out.logs("job");
  ASSERT_EQ(jobs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(jobs[i], (nlohmann::json{{"ev", "job"}, {"id", 70}, {"in", i == 0 ? "/v/2.mov" : "/v/3.mov"},
                                       {"label", "MP4"}, {"ok", false}, {"out", nullptr}, {"ms", 0.0},
                                       {"error", "Cancelled."}, {"timed_out", false}}));
  }
  EXPECT_EQ(out.logs("jobs_done"), (std::vector<nlohmann::json>{{{"ev", "jobs_done"}, {"id", 70}, {"ok", 0},
                                                                 {"failed", 0}, {"skipped", 0}, {"cancelled", true}}}));
  EXPECT_EQ(out.logs("jobs_cancelled"),
            (std::vector<nlohmann::json>{
                {{"ev", "jobs_cancelled"}, {"by", "tray"}, {"queued_dropped", 2}, {"running_signalled", 1}}}));
  EXPECT_EQ(out.tooltips().back(), "Quorla");
  EXPECT_EQ(out.events().back(), "hide:cancelled");

  // The running job stops at its checkpoint; nothing of it reaches the menu or the counters.
  let_go = true;
  ASSERT_TRUE(out.wait_logs("job", 3));
  auto last = out.logs("job").back();
  EXPECT_EQ(last["in"], "/v/1.mov");
  EXPECT_EQ(last["error"], "Cancelled.");
  EXPECT_EQ(last["timed_out"], false);
  EXPECT_EQ(started(), (std::vector<std::string>{"/v/1.mov"}));
  EXPECT_EQ(out.progress().size(), progress_before);
  EXPECT_TRUE(out.results().empty());
  EXPECT_TRUE(out.counted().empty());
  EXPECT_EQ(out.logs("jobs_done").size(), 1u);

  // A drop after the cancel runs as usual.
  body = [](const FamilyCall& c, const ProgressSink&) { return ConverterResult(std::filesystem::path("/v/4.mp4")); };
  submit_jobs(71, kSectionConvert, "MP4", Paths{"/v/4.mov"}, {});
  ASSERT_TRUE(out.wait_results(1));
  EXPECT_TRUE(out.results()[0].ok);
  EXPECT_EQ(out.results()[0].message, "Saved 4.mp4");
  EXPECT_EQ(out.results()[0].run_id, 71u);
}

TEST_F(CancelTest, ClosingAToolWindowDropsOnlyItsJobsAndKeepsTheOrderOfTheRest) {
  body = [](const FamilyCall& c, const ProgressSink& sink) -> ConverterResult {
    if (c.inputs.front() == "/v/busy.mov") {
      EXPECT_TRUE(testing::wait_cancelled(sink));
      return fail(kCancelledText);
    }
    return std::filesystem::path(c.inputs.front()).replace_extension(".out");
  };
  submit_tool_job("Trim", kVideo, Paths{"/v/busy.mov"}, window(5), std::nullopt);
  ASSERT_TRUE(wait_started(1));  // holds the one serial worker, so the rest waits in the queue
  submit_tool_job("Trim", kVideo, Paths{"/v/a.mov"}, window(7), std::nullopt);
  submit_tool_job("Trim", kVideo, Paths{"/v/b.mov"}, window(5), std::nullopt);
  // A drop whose run id happens to equal the window's id is not the window's.
  submit_jobs(5, kSectionConvert, "MP4", Paths{"/v/c.mov"}, {});
  submit_tool_job("Trim", kVideo, Paths{"/v/d.mov"}, window(7), std::nullopt);
  submit_tool_job("Mute", kVideo, Paths{"/v/e.mov"}, window(5), std::nullopt);
  const auto generation = cancel_generation().load();

  EXPECT_EQ(cancel_tool_window_jobs(5), (CancelCounts{2, 1}));
  EXPECT_EQ(cancel_generation().load(), generation);

  ASSERT_TRUE(out.wait_results(1));
  ASSERT_TRUE(out.wait_tool_done(5));
  EXPECT_EQ(started(), (std::vector<std::string>{"/v/busy.mov", "/v/a.mov", "/v/c.mov", "/v/d.mov"}));
  int cancelled_in_5 = 0;
  for (const auto& done : out.tool_done()) {
    if (done.window == "tool-5") {
      EXPECT_FALSE(done.ok);
      EXPECT_EQ(done.text, "Cancelled.");
      ++cancelled_in_5;
    } else {
      EXPECT_TRUE(done.ok) << done.text;
    }
  }
  EXPECT_EQ(cancelled_in_5, 3);
  for (const auto& rec : out.logs("job")) {
    if (rec["in"] == "/v/b.mov" || rec["in"] == "/v/e.mov") {
      EXPECT_EQ(rec["editor"], 5);
      EXPECT_EQ(rec["ms"], 0.0);
      EXPECT_EQ(rec["error"], "Cancelled.");
    }
  }
  EXPECT_TRUE(out.results()[0].ok);
  EXPECT_TRUE(out.logs("jobs_cancelled").empty());
}

TEST_F(CancelTest, FileActionsAreSignalledByCancelConversionsUntilReleased) {
  auto before = take_job_id();
  auto token = register_action_cancel_token();
  auto after = take_job_id();
  EXPECT_LT(before, token.id);
  EXPECT_LT(token.id, after);
  EXPECT_FALSE(token.flag->load());

  const auto generation = cancel_generation().load();
  EXPECT_EQ(cancel_all_jobs("tray"), (CancelCounts{0, 1}));
  EXPECT_TRUE(token.flag->load());
  EXPECT_EQ(cancel_generation().load(), generation + 1);

  release_action_cancel_token(token.id);
  EXPECT_EQ(cancel_all_jobs("tray"), (CancelCounts{0, 0}));
  EXPECT_EQ(cancel_generation().load(), generation + 2);
  auto logged = out.logs("jobs_cancelled");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["running_signalled"], 1);
  EXPECT_EQ(logged[1], (nlohmann::json{{"ev", "jobs_cancelled"}, {"by", "tray"}, {"queued_dropped", 0},
                                       {"running_signalled", 0}}));
  EXPECT_TRUE(out.logs("jobs_done").empty());
}

}  // namespace
}  // namespace quorla
