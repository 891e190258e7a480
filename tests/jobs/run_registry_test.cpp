// The run registry: batches over overlapping drops, their summary, and the pace of the progress
// towards the menu, the log and the tray.
#include "jobs/run_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "job_fixture.h"
#include "jobs/job_state.h"

namespace quorla {
namespace {

using testing::Captured;

struct RunRegistryTest : testing::JobTestBase {
  RunRegistryTest() { clock.advance_ms(10'000); }  // clear of the throttle stamps of earlier tests

  JobRecord job(std::uint64_t run_id, std::uint64_t job_id, const std::string& name) {
    JobRecord j;
    j.inputs = {"/photos/" + name};
    j.label = "PNG";
    j.job_id = job_id;
    j.run_id = run_id;
    j.generation = cancel_generation().load();
    return j;
  }
  static ConverterResult saved(const std::string& path) { return std::filesystem::path(path); }

  // What a cancel does to the registry: the generation moves on and the registry is emptied.
  static void cancel_batch() {
    std::lock_guard lock(submission_lock());
    cancel_generation().fetch_add(1);
    registry_take_all();
  }

  Captured out;
};

TEST_F(RunRegistryTest, OverlappingDropsAreOneBatchWithOneSummary) {
  registry_register_run(7, 2, 0);
  publish_batch_progress(true);
  EXPECT_EQ(out.tooltips().back(), "Quorla: converting 1 of 2");

  auto a = job(7, 101, "a.jpg"), b = job(7, 102, "b.jpg");
  registry_job_started(a);
  registry_job_started(b);

  // A second drop while the first one's jobs run joins the batch.
  registry_register_run(9, 3, 1);
  publish_batch_progress(true);
  EXPECT_EQ(out.tooltips().back(), "Quorla: converting 1 of 5");
  auto p = out.progress().back();
  EXPECT_EQ(p["total"], 5);
  EXPECT_EQ(p["done"], 0);
  EXPECT_EQ(p["name"], "b.jpg");
  EXPECT_EQ(p["label"], "PNG");

  registry_job_ended(a, saved("/photos/a.png"), false, false);
  EXPECT_EQ(out.tooltips().back(), "Quorla: converting 2 of 5");
  EXPECT_TRUE(out.logs("jobs_done").empty());
  registry_job_ended(b, fail("Could not read it.\nbad header"), false, false);
  auto done = out.logs("jobs_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (nlohmann::json{{"ev", "jobs_done"}, {"id", 7}, {"ok", 1}, {"failed", 1}, {"skipped", 0}}));
  EXPECT_TRUE(out.results().empty());

  for (std::uint64_t id : {201, 202, 203}) {
    auto j = job(9, id, "c.jpg");
    registry_job_started(j);
    registry_job_ended(j, saved("/photos/c.png"), false, false);
  }
  done = out.logs("jobs_done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1], (nlohmann::json{{"ev", "jobs_done"}, {"id", 9}, {"ok", 3}, {"failed", 0}, {"skipped", 1}}));

  auto results = out.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].message, "1 of 5 failed: Could not read it., 1 skipped");
  EXPECT_EQ(results[0].detail, "bad header");
  EXPECT_EQ(results[0].run_id, 9u);  // the latest drop's showing
  EXPECT_EQ(out.logs("result").size(), 1u);
  EXPECT_EQ(out.tooltips().back(), "Quorla");
  EXPECT_EQ(out.events().back(), "clear_progress");
  EXPECT_EQ(registry_batch_counts().total, 0u);
}

TEST_F(RunRegistryTest, ProgressIsPacedForTheMenuAndTheLog) {
  registry_register_run(11, 2, 0);
  auto a = job(11, 301, "a.jpg");
  registry_job_started(a);  // forced: menu and tray at once
  std::uint64_t start = clock.ms();
  ASSERT_EQ(out.progress().size(), 1u);

  std::vector<std::uint64_t> menu_times, log_times;
  std::size_t menu_seen = out.progress().size(), log_seen = out.logs("progress").size();
  for (int i = 1; i <= 50; ++i) {  // a report every 30 ms for 1.5 s
    clock.advance_ms(30);
    registry_fraction(a.job_id, a.generation, i / 60.0f);
    if (out.progress().size() > menu_seen) menu_times.push_back(clock.ms() - start), ++menu_seen;
    if (out.logs("progress").size() > log_seen) log_times.push_back(clock.ms() - start), ++log_seen;
  }
  EXPECT_EQ(menu_times, (std::vector<std::uint64_t>{120, 240, 360, 480, 600, 720, 840, 960, 1080, 1200, 1320, 1440}));
  // The log follows its own 500 ms pace from the last "progress" record, whichever call wrote it.
  ASSERT_GE(log_times.size(), 2u);
  for (std::size_t i = 1; i < log_times.size(); ++i) {
    EXPECT_GE(log_times[i] - log_times[i - 1], 500u);
    EXPECT_LT(log_times[i] - log_times[i - 1], 530u);
  }
  // Reports change neither the tooltip nor its count.
  EXPECT_EQ(out.tooltips().size(), 1u);

  // A job's end reaches the menu at once, however close to the last publication.
  clock.advance_ms(10);
  registry_job_ended(a, saved("/photos/a.png"), false, false);
  EXPECT_EQ(out.progress().size(), menu_seen + 1);
  auto last = out.progress().back();
  EXPECT_EQ(last["done"], 1);

  auto b = job(11, 302, "b.jpg");
  registry_job_started(b);
  registry_job_ended(b, saved("/photos/b.png"), false, false);
  ASSERT_EQ(out.results().size(), 1u);
  EXPECT_EQ(out.results()[0].message, "Saved 2 files");
}

TEST_F(RunRegistryTest, FractionsAreClampedAndNonFiniteOnesDropped) {
  registry_register_run(12, 2, 0);
  auto a = job(12, 401, "a.jpg"), b = job(12, 402, "b.jpg");
  registry_job_started(a);
  registry_job_started(b);
  auto fraction_after = [&](std::uint64_t id, float f) {
    clock.advance_ms(200);
    registry_fraction(id, a.generation, f);
    return out.progress().back()["fraction"].get<double>();
  };
  EXPECT_DOUBLE_EQ(fraction_after(a.job_id, 1.4f), 0.5);  // (1 + 0) / 2
  EXPECT_DOUBLE_EQ(fraction_after(b.job_id, -0.2f), 0.5);
  EXPECT_DOUBLE_EQ(fraction_after(b.job_id, 0.5f), 0.75);

  std::size_t published = out.progress().size();
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    clock.advance_ms(200);
    registry_fraction(a.job_id, a.generation, bad);
  }
  EXPECT_EQ(out.progress().size(), published);
  clock.advance_ms(200);
  EXPECT_DOUBLE_EQ(fraction_after(a.job_id, 1.0f), 0.75);  // a's last good value still stands

  registry_job_ended(a, saved("/x/a.png"), false, false);
  registry_job_ended(b, saved("/x/b.png"), false, false);
  for (const auto& p : out.progress()) EXPECT_TRUE(p["fraction"].is_number()) << p.dump();
}

TEST_F(RunRegistryTest, AJobOvertakenByACancelNeverReachesTheNextBatch) {
  registry_register_run(21, 2, 0);
  auto a = job(21, 501, "a.jpg"), b = job(21, 502, "b.jpg");
  registry_job_started(a);
  registry_job_started(b);

  cancel_batch();  // between the jobs' last generation test and their registry calls

  // The overtaken jobs report and end late: nothing is counted and no "Saved" appears.
  registry_fraction(a.job_id, a.generation, 0.9f);
  registry_job_ended(a, saved("/photos/a.png"), false, false);
  EXPECT_TRUE(out.results().empty());
  EXPECT_TRUE(out.logs("jobs_done").empty());
  EXPECT_EQ(registry_batch_counts().finished, 0u);

  // The next batch counts only its own job, however late the old one ends.
  registry_register_run(22, 1, 0);
  auto c = job(22, 503, "c.jpg");
  registry_job_started(c);
  registry_job_started(b);  // an old job that starts late is not listed either
  registry_job_ended(b, saved("/photos/b.png"), false, false);
  EXPECT_TRUE(out.results().empty());
  EXPECT_EQ(registry_batch_counts().total, 1u);
  EXPECT_EQ(registry_batch_counts().finished, 0u);
  EXPECT_EQ(out.progress().back()["name"], "c.jpg");

  registry_job_ended(c, saved("/photos/c.png"), false, false);
  auto results = out.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message, "Saved c.png");
  EXPECT_EQ(results[0].run_id, 22u);
}

TEST_F(RunRegistryTest, QuittingEndsABatchWithoutAResult) {
  registry_register_run(31, 1, 0);
  auto a = job(31, 601, "a.jpg");
  registry_job_started(a);
  quitting().store(true);
  registry_job_ended(a, saved("/photos/a.png"), false, false);
  quitting().store(false);  // only this test's process-wide flag; nothing else reads it here
  EXPECT_TRUE(out.results().empty());
  EXPECT_TRUE(out.logs("result").empty());
  EXPECT_EQ(out.tooltips().back(), "Quorla");
  EXPECT_EQ(out.events().back(), "clear_progress");
}

}  // namespace
}  // namespace quorla
