// "Cancel conversions", the cancel of one tool window's jobs, and the cancel flags of file actions.
#include "jobs/cancel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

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
  EXPECT_TRUE(out.logs("jobs_done").empty()) << "the run ends after its running job";
  EXPECT_EQ(out.logs("jobs_cancelled"),
            (std::vector<nlohmann::json>{
                {{"ev", "jobs_cancelled"}, {"by", "tray"}, {"queued_dropped", 2}, {"running_signalled", 1}}}));
  EXPECT_EQ(out.tooltips().back(), "Quorla");
  EXPECT_EQ(out.events().back(), "hide:cancelled");

  // The running job stops at its checkpoint; nothing of it reaches the menu or the counters. Its
  // record comes, then the run's end.
  let_go = true;
  ASSERT_TRUE(out.wait_logs("job", 3));
  ASSERT_TRUE(out.wait_logs("jobs_done", 1));
  auto all = out.logs();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.back(), (nlohmann::json{{"ev", "jobs_done"}, {"id", 70}, {"ok", 0}, {"failed", 0}, {"skipped", 0},
                                        {"cancelled", true}}));
  auto last = all[all.size() - 2];
  EXPECT_EQ(last["ev"], "job");
  EXPECT_EQ(last["in"], "/v/1.mov");
  EXPECT_EQ(last["error"], "Cancelled.");
  EXPECT_EQ(last["timed_out"], false);
  EXPECT_EQ(out.logs("job").size(), 3u);
  EXPECT_EQ(started(), (std::vector<std::string>{"/v/1.mov"}));
  EXPECT_EQ(out.progress().size(), progress_before);
  EXPECT_TRUE(out.results().empty());
  EXPECT_TRUE(out.counted().empty());

  // A drop after the cancel runs as usual.
  body = [](const FamilyCall& c, const ProgressSink&) { return ConverterResult(std::filesystem::path("/v/4.mp4")); };
  submit_jobs(71, kSectionConvert, "MP4", Paths{"/v/4.mov"}, {});
  ASSERT_TRUE(out.wait_results(1));
  EXPECT_TRUE(out.results()[0].ok);
  EXPECT_EQ(out.results()[0].message, "Saved 4.mp4");
  EXPECT_EQ(out.results()[0].run_id, 71u);
}

// Runs cancelled with jobs still running: each ends right after the last of its own jobs has written its
// record, whichever stops first; a run whose jobs were all still queued ends with the cancel.
TEST_F(CancelTest, EachCancelledRunEndsAfterTheRecordsOfItsRunningJobs) {
  // The jobs each wait for their own release; whatever the test's outcome, all are let go and have
  // ended before it returns.
  struct Releases {
    std::mutex mu;
    std::vector<std::string> names;
    bool all = false;
    bool has(const std::string& in) {
      std::lock_guard lock(mu);
      return all || std::find(names.begin(), names.end(), in) != names.end();
    }
  };
  auto releases = std::make_shared<Releases>();
  auto let_go = [releases](const std::string& in) {
    std::lock_guard lock(releases->mu);
    releases->names.push_back(in);
  };
  struct LetAllGo {
    std::shared_ptr<Releases> r;
    ~LetAllGo() {
      {
        std::lock_guard lock(r->mu);
        r->all = true;
      }
      testing::eventually([] { return running_job_count().load() == 0; });
    }
  } let_all_go{releases};
  body = [releases](const FamilyCall& c, const ProgressSink& sink) -> ConverterResult {
    const std::string in = c.inputs.front().string();
    EXPECT_TRUE(testing::wait_cancelled(sink));
    EXPECT_TRUE(testing::eventually([&] { return releases->has(in); }));
    return fail(kCancelledText);
  };
  submit_jobs(80, kSectionConvert, "PNG", Paths{"/p/1.jpg", "/p/2.jpg"}, {});  // the parallel pool
  submit_jobs(81, kSectionConvert, "PNG", Paths{"/p/3.jpg"}, {});
  submit_jobs(79, kSectionConvert, "MP4", Paths{"/v/busy.mov"}, {});  // holds the one serial worker
  ASSERT_TRUE(wait_started(4));
  submit_jobs(82, kSectionConvert, "MP4", Paths{"/v/queued.mov", "/v/also.mov"}, {});

  EXPECT_EQ(cancel_all_jobs("tray"), (CancelCounts{2, 4}));
  ASSERT_EQ(out.logs("jobs_done").size(), 1u);
  EXPECT_EQ(out.logs("jobs_done")[0]["id"], 82);

  // Run `id` has ended, after the last record of its jobs.
  auto ended_after_its_jobs = [&](std::uint64_t id) {
    auto all = out.logs();
    std::optional<std::size_t> done, last_job;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i]["id"] != id) continue;
      if (all[i]["ev"] == "job") last_job = i;
      if (all[i]["ev"] == "jobs_done") done = i;
    }
    return done && last_job && *done > *last_job;
  };
  EXPECT_TRUE(ended_after_its_jobs(82));
  let_go("/p/2.jpg");
  let_go("/p/3.jpg");
  ASSERT_TRUE(out.wait_for([&] { return ended_after_its_jobs(81); })) << nlohmann::json(out.logs()).dump();
  ASSERT_TRUE(out.wait_for([&] { return out.logs("job").size() == 4; }));  // the two queued ones, 2.jpg, 3.jpg
  let_go("/v/busy.mov");
  ASSERT_TRUE(out.wait_for([&] { return ended_after_its_jobs(79); })) << nlohmann::json(out.logs()).dump();
  EXPECT_EQ(out.logs("jobs_done").size(), 3u) << "run 80 still has 1.jpg running";
  let_go("/p/1.jpg");
  ASSERT_TRUE(out.wait_for([&] { return ended_after_its_jobs(80); })) << nlohmann::json(out.logs()).dump();
  EXPECT_EQ(out.logs("jobs_done").back(), (nlohmann::json{{"ev", "jobs_done"}, {"id", 80}, {"ok", 0}, {"failed", 0},
                                                         {"skipped", 0}, {"cancelled", true}}));
  EXPECT_EQ(out.logs("jobs_done").size(), 4u);
  EXPECT_EQ(out.logs("job").size(), 6u);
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
