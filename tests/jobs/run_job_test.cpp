// Running one job: its "job" record, the stale and cancel tests, the watchdog's verdict, the
// counters and the two label follow-ups, and its end towards the menu or its tool window.
#include "jobs/run_job.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/after_result.h"
#include "job_fixture.h"
#include "jobs/job_state.h"
#include "jobs/run_registry.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using testing::Captured;
using testing::FamilyCall;

// Drives run_job_with_watchdog with a fake family whose answer each test puts in `body`, then
// reads what the job reported through `out`. menu_job and tool_job build the two shapes of job,
// one ending in a menu result and one in its tool window. The clock is a fake that moves 12 ms per
// family call, so a job that reaches the family logs exactly 12 ms and one stopped earlier logs 0.
// Captured records pile up over the jobs of one test, hence the many looks at the last entry.
struct RunJobTest : testing::JobTestBase {
  RunJobTest() {
    clock.advance_ms(10'000);
    set_family_entries(families());
  }
  testing::FamilyCall* seen = nullptr;
  std::function<ConverterResult(const FamilyCall&, const ProgressSink&)> body = [](const FamilyCall&,
                                                                                   const ProgressSink&) {
    return ConverterResult(std::filesystem::path("/out/a.png"));
  };
  std::function<std::optional<float>(const std::filesystem::path&)> doubt = [](const std::filesystem::path&) {
    return std::nullopt;
  };
  int calls = 0;

  FamilyEntries families() {
    // Both lambdas hold `this` and look up body and doubt only when called, so a test can swap
    // either between two jobs without installing the entries again.
    auto e = testing::fake_families([this](const FamilyCall& c, const ProgressSink& s) {
      // Counted before the body runs, so calls == 0 proves that the family was never entered.
      ++calls;
      clock.advance_ms(12);  // the family's own time, measured by the job
      return body(c, s);
    });
    e.take_cutout_doubt = [this](const std::filesystem::path& p) { return doubt(p); };
    return e;
  }

  // Registers a run of one job with none skipped, so the record must be run to its end. A job that
  // ends stale leaves its run open, and the test then has to empty the registry itself.
  JobRecord menu_job(std::vector<std::filesystem::path> inputs, std::string label = "PNG",
                     FileKind kind = FileKind::image) {
    JobRecord j;
    j.inputs = std::move(inputs);
    j.label = std::move(label);
    j.job_id = take_job_id();
    // Derived from the job id so that each menu job has a run of its own: job 5 gets run 1005,
    // well away from the fixed 8 of tool jobs.
    j.run_id = 1000 + j.job_id;
    // Copied when the record is built; a different current number at run time makes the job stale.
    j.generation = cancel_generation().load();
    j.section = kSectionConvert;
    j.kind = kind;
    registry_register_run(j.run_id, 1, 0);
    return j;
  }
  // Registers no run, since the outcome goes to the window and not into a batch. The window id and
  // run_id are both 8, and the logged record shows it as "id" and as "editor".
  JobRecord tool_job(std::vector<std::filesystem::path> inputs, std::string label) {
    JobRecord j;
    j.inputs = std::move(inputs);
    j.label = std::move(label);
    j.job_id = take_job_id();
    j.tool = ToolWindowRequest{"tool-8", "/cache/8", nullptr, 8};
    j.run_id = 8;
    j.generation = cancel_generation().load();
    j.section = kSectionTools;
    j.kind = FileKind::image;
    return j;
  }
  nlohmann::json last_job_record() {
    auto jobs = out.logs("job");
    EXPECT_FALSE(jobs.empty());
    // back() on an empty vector is undefined, so after the failed expectation a null value lets
    // the caller's comparisons fail in the ordinary way.
    return jobs.empty() ? nlohmann::json() : jobs.back();
  }
  // The watchdog's part, done from inside the family: the entry is marked and the job signalled.
  static void fire_watchdog(const ProgressSink& sink) {
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    for (auto& [id, entry] : table.jobs) {
      // The sink and the table entry share one flag, which picks out the calling job; other
      // entries stay untouched.
      if (entry.cancel_flag == sink.cancel_flag) {
        // The flag alone would read as an ordinary cancel; `fired` is what turns the outcome into
        // a time-out. Both change under the table's lock.
        entry.fired = true;
        entry.cancel_flag->store(true);
      }
    }
  }

  Captured out;
};

TEST_F(RunJobTest, JobRecordsOfMenuAndToolWindowJobs) {
  run_job_with_watchdog(menu_job({"/p/a.jpg"}));
  auto rec = last_job_record();
  // The id depends on how many jobs ran before in this process, so it is taken from the record
  // itself. The rest is compared exactly, and an unexpected extra key fails too.
  EXPECT_EQ(rec, (nlohmann::json{{"ev", "job"}, {"id", rec["id"]}, {"in", "/p/a.jpg"}, {"label", "PNG"},
                                 {"ok", true}, {"out", "/out/a.png"}, {"ms", 12.0}, {"error", nullptr}}));
  EXPECT_EQ(out.counted(), (std::vector<std::pair<MenuSection, FileKind>>{{kSectionConvert, FileKind::image}}));
  ASSERT_EQ(out.results().size(), 1u);
  EXPECT_EQ(out.results()[0].message, "Saved a.png");

  body = [](const FamilyCall&, const ProgressSink&) { return ConverterResult(fail("Nope.\nwhy")); };
  run_job_with_watchdog(tool_job({"/p/a.jpg", "/p/b.jpg"}, "Collage"));
  rec = last_job_record();
  // "in" keeps only the first input while "inputs" lists both, and the error keeps its line break.
  EXPECT_EQ(rec, (nlohmann::json{{"ev", "job"}, {"id", 8}, {"in", "/p/a.jpg"}, {"label", "Collage"}, {"ok", false},
                                 {"out", nullptr}, {"ms", 12.0}, {"error", "Nope.\nwhy"}, {"timed_out", false},
                                 {"inputs", {"/p/a.jpg", "/p/b.jpg"}}, {"editor", 8}}));
  EXPECT_EQ(out.counted().size(), 1u);  // failures are not counted
  ASSERT_EQ(out.tool_done().size(), 1u);
  EXPECT_EQ(out.tool_done()[0].text, "Nope.\nwhy");
  EXPECT_EQ(out.tool_progress(), (std::vector<float>{0.0f}));  // the start notice
}

TEST_F(RunJobTest, AStaleJobEndsCancelledWithoutRunningOrCounting) {
  auto job = menu_job({"/p/a.jpg"});
  // The mismatch is made on the job and not on the global counter, so jobs built later still
  // match.
  job.generation += 1;  // queued under a generation that a cancel has left behind
  RunCounts before = registry_batch_counts();
  run_job_with_watchdog(job);
  EXPECT_EQ(calls, 0);
  auto rec = last_job_record();
  EXPECT_EQ(rec["error"], "Cancelled.");
  // The clock moves only inside the family, so 0 confirms the early exit.
  EXPECT_EQ(rec["ms"], 0.0);
  EXPECT_TRUE(out.counted().empty());
  EXPECT_TRUE(out.results().empty());
  // A stale job does not advance the batch, which is why its run is still registered and must be
  // dropped next.
  EXPECT_EQ(registry_batch_counts().finished, before.finished);
  registry_take_all();  // drop the run this test registered

  auto tjob = tool_job({"/p/a.jpg"}, "Crop");
  tjob.generation += 1;
  run_job_with_watchdog(tjob);
  ASSERT_EQ(out.tool_done().size(), 1u);
  EXPECT_EQ(out.tool_done()[0].text, "Cancelled.");
  EXPECT_FALSE(out.tool_done()[0].ok);
  // Not even the start notice went out: staleness is tested before it.
  EXPECT_TRUE(out.tool_progress().empty());
}

TEST_F(RunJobTest, TheWatchdogsVerdictReplacesAnyResult) {
  struct Case {
    ConverterResult result;
    std::string error;
  };
  // The verdict is always two lines in these cases: the fixed sentence, then "watchdog: " with the
  // old outcome on one line. A late success gives its path; a failure's line breaks become spaces,
  // so three lines end as "Could not convert. ffmpeg: bad more".
  const std::vector<Case> cases = {
      {std::filesystem::path("/out/late.png"),
       "This took too long and was stopped.\nwatchdog: finished after the watchdog fired: /out/late.png"},
      {fail("Cancelled."), "This took too long and was stopped.\nwatchdog: Cancelled."},
      {fail("Could not convert.\nffmpeg: bad\nmore"),
       "This took too long and was stopped.\nwatchdog: Could not convert. ffmpeg: bad more"},
  };
  for (const auto& c : cases) {
    body = [&](const FamilyCall&, const ProgressSink& sink) {
      fire_watchdog(sink);
      // Confirms that the flag set through the table is the one the family sees through its sink.
      EXPECT_TRUE(is_cancelled(sink));
      return c.result;
    };
    auto tjob = tool_job({"/p/a.jpg"}, "Crop");
    run_job_with_watchdog(tjob);
    auto rec = last_job_record();
    EXPECT_EQ(rec["error"], c.error);
    EXPECT_EQ(rec["timed_out"], true);
    EXPECT_EQ(out.tool_done().back().text, c.error);
  }
  // Holds for the first case as well: a file finished too late is no success.
  EXPECT_TRUE(out.counted().empty());
}

TEST_F(RunJobTest, CompressOutputNotSmallerIsAlreadySmall) {
  testing::TestHome home;
  auto in = home.tmp() / "in.jpg";
  testing::write_file(in, std::string(10, 'x'));
  struct Case {
    std::size_t out_bytes;
    bool small;
  };
  // The input has 10 bytes, so 10 and 11 count as already small and 9 does not: equal size is
  // enough.
  for (auto c : {Case{10, true}, Case{11, true}, Case{9, false}}) {
    auto out_path = home.tmp() / "out.jpg";
    testing::write_file(out_path, std::string(c.out_bytes, 'y'));
    body = [&](const FamilyCall&, const ProgressSink&) { return ConverterResult(out_path); };
    run_job_with_watchdog(tool_job({in}, "Compress"));
    EXPECT_EQ(out.tool_done().back().already_small, c.small) << c.out_bytes;
  }
  // A size that cannot be read gives false, not an exception.
  EXPECT_FALSE(is_already_small(home.tmp() / "missing", in));
  // Only "Compress" reads sizes.
  body = [&](const FamilyCall&, const ProgressSink&) { return ConverterResult(in); };
  // Input and output are the same file here, so the sizes are equal and "Compress" would say
  // already small; the lower-case label shows that the match is case-sensitive.
  run_job_with_watchdog(tool_job({in}, "compress"));
  EXPECT_FALSE(out.tool_done().back().already_small);
}

TEST_F(RunJobTest, CutOutDoubtAboveTheLimitAsksForErase) {
  struct Case {
    float score;
    nlohmann::json logged;
    bool unsure;
  };
  // The score is compared unrounded but logged to three decimals: 0.0270001 logs as 0.027 and is
  // still unsure, while 0.027 itself is not. NaN fails the comparison and logs null. The expected
  // values are widened from float because the double 0.027 is a different number.
  const std::vector<Case> cases = {
      {0.0270001f, static_cast<double>(0.027f), true},
      {0.027f, static_cast<double>(0.027f), false},
      {0.04123f, static_cast<double>(0.041f), true},
      {std::nanf(""), nullptr, false},
  };
  for (const auto& c : cases) {
    doubt = [&](const std::filesystem::path& p) -> std::optional<float> {
      EXPECT_EQ(p, std::filesystem::path("/out/a.png"));
      return c.score;
    };
    run_job_with_watchdog(menu_job({"/p/cat.jpg"}, "Remove background"));
    auto logged = out.logs("cutout").back();
    EXPECT_EQ(logged["doubt"], c.logged) << c.score;
    EXPECT_EQ(logged["unsure"], c.unsure) << c.score;
    EXPECT_EQ(out.results().back().message,
              c.unsure ? "Saved a.png. Drop it on Erase to fix the edges." : "Saved a.png")
        << c.score;
  }
  // No score at all writes no "cutout" record, unlike NaN, which writes one with a null doubt.
  doubt = [](const std::filesystem::path&) { return std::nullopt; };
  auto before = out.logs("cutout").size();
  run_job_with_watchdog(menu_job({"/p/cat.jpg"}, "Remove background"));
  EXPECT_EQ(out.logs("cutout").size(), before);
}

TEST_F(RunJobTest, ACancelFlagSetBeforeTheFamilyStopsTheJob) {
  body = [](const FamilyCall&, const ProgressSink&) { return ConverterResult(std::filesystem::path("/x")); };
  // Signal the job as soon as it is registered: from the start notice, which comes right after.
  JobOutlets o = *job_outlets();
  auto inner = o.report_tool_progress;
  o.report_tool_progress = [inner](const ToolWindowRequest& r, float f) {
    auto& table = running_jobs();
    // The job must not hold this mutex while it sends the notice, or the lock taken here could not
    // succeed.
    std::lock_guard lock(table.mu);
    for (auto& [id, e] : table.jobs)
      if (e.editor_id == r.window_id) e.cancel_flag->store(true);
  };
  set_job_outlets(o);
  run_job_with_watchdog(tool_job({"/p/a.jpg"}, "Crop"));
  // The generation still matches, so the job got past the stale test; the flag is tested again
  // between the notice and the family.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(out.tool_done().back().text, "Cancelled.");
}

// The counters change before the result is shown (it carries them) and are written after it; the
// job's remaining work (its scratch files) runs after the result as well, on the same worker.
TEST_F(RunJobTest, TheResultComesBeforeTheCountersSaveAndTheJobsTail) {
  std::vector<std::string> tail;
  body = [&](const FamilyCall&, const ProgressSink& sink) {
    after_result_shown(sink, [&] {
      // The numbers are read when the tail runs, not when it is queued, so the string records what
      // had already happened by then.
      tail.push_back(fmt::format("results {} counted {} saves {}", out.results().size(), out.counted().size(),
                                 out.saves.load()));
    });
    return ConverterResult(std::filesystem::path("/out/a.png"));
  };
  run_job_with_watchdog(menu_job({"/p/a.jpg"}));
  // The tail has run by the time the call returns, so `tail` can be read without waiting.
  EXPECT_EQ(tail, std::vector<std::string>{"results 1 counted 1 saves 1"});

  // A failure is not counted and not saved; its remaining work still runs.
  body = [&](const FamilyCall&, const ProgressSink& sink) {
    after_result_shown(sink, [&] { tail.push_back("failed job's tail"); });
    return ConverterResult(fail("Nope."));
  };
  run_job_with_watchdog(menu_job({"/p/b.jpg"}));
  EXPECT_EQ(tail.back(), "failed job's tail");
  // Still the one save of the first job.
  EXPECT_EQ(out.saves.load(), 1);
}

}  // namespace
}  // namespace quorla
