// Submission and the worker pools: how a drop becomes jobs, which pool runs them, how many at once,
// and that a worker survives a family that throws.
#include "jobs/pools.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/thread.h"
#include "core/file_kinds.h"
#include "job_fixture.h"
#include "jobs/job_state.h"
#include "jobs/submit.h"

namespace quorla {
namespace {

using testing::Captured;
using testing::FamilyCall;

// Submits drops to the real worker pools with fake converter families behind them. A worker calls
// the fake family, which notes the call, its thread and its output folder under a lock and then
// runs the test's body; the result comes back through the recorded outlets. Tests therefore set
// the body before submitting, wait for results, and only then read the calls. The last two tests
// run no jobs: they check how a queue is split and which pool a kind belongs to.
struct Seen {
  FamilyCall call;
  std::string thread;
  std::optional<std::filesystem::path> folder;
};

struct PoolsTest : testing::JobTestBase {
  PoolsTest() {
    // The lambda looks the body up at each call, so a test can replace it after the fixture is
    // built.
    set_family_entries(testing::fake_families([this](const FamilyCall& c, const ProgressSink& s) {
      {
        // The lock covers only the note. A body may block, and other workers and calls() must
        // still get through meanwhile.
        std::lock_guard lock(mu);
        seen.push_back({c, current_thread_name(), c.output_folder});
      }
      return body(c, s);
    }));
  }
  std::vector<Seen> calls() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::function<ConverterResult(const FamilyCall&, const ProgressSink&)> body = [](const FamilyCall& c,
                                                                                   const ProgressSink&) {
    // Only the extension changes, so /p/doc.pdf gives doc.out, the name seen in the messages
    // below.
    return ConverterResult(std::filesystem::path(c.inputs.front()).replace_extension(".out"));
  };
  std::mutex mu;
  std::vector<Seen> seen;
  Captured out;
};

std::vector<std::filesystem::path> paths(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

TEST_F(PoolsTest, AtMostOneSerialAndFourParallelJobsAtOnce) {
  std::mutex gauge_mu;
  std::condition_variable gauge_cv;
  int serial = 0, parallel = 0, max_serial = 0, max_parallel = 0;
  bool released = false;
  body = [&](const FamilyCall& c, const ProgressSink&) {
    // The sound files go to the media family, which marks the jobs of the serial pool here.
    bool is_serial = c.family == ConverterFamily::media;
    std::unique_lock lock(gauge_mu);
    int& gauge = is_serial ? serial : parallel;
    ++gauge;
    max_serial = std::max(max_serial, serial);
    max_parallel = std::max(max_parallel, parallel);
    gauge_cv.notify_all();
    // Each job stays inside until released, so the gauges climb to what the pools allow. Waiting
    // gives up the lock for the other jobs, and the 10 s limit keeps a failed test from blocking
    // the workers for good.
    gauge_cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    --gauge;
    return ConverterResult(std::filesystem::path("/out/x"));
  };

  // Seven pictures against four parallel workers leave three queued; three sounds against one
  // serial worker leave two. Both pools thus have a job ready for any worker too many.
  submit_jobs(40, kSectionConvert, "JPG",
              paths({"/p/1.png", "/p/2.png", "/p/3.png", "/p/4.png", "/p/5.png", "/p/6.png", "/p/7.png"}), {});
  submit_jobs(41, kSectionConvert, "MP3", paths({"/p/1.wav", "/p/2.wav", "/p/3.wav"}), {});
  {
    std::unique_lock lock(gauge_mu);
    // Both pools have to be full at the same moment, which also shows that neither waits for the
    // other.
    ASSERT_TRUE(gauge_cv.wait_for(lock, std::chrono::seconds(10), [&] { return parallel == 4 && serial == 1; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // room for any worker too many to show up
  {
    std::lock_guard lock(gauge_mu);
    EXPECT_EQ(max_parallel, 4);
    EXPECT_EQ(max_serial, 1);
    released = true;
  }
  gauge_cv.notify_all();
  // The two drops overlap and end in a single result that counts 7 + 3 files.
  ASSERT_TRUE(out.wait_results(1));
  EXPECT_EQ(out.results()[0].message, "Saved 10 files");
  EXPECT_EQ(max_parallel, 4);
  EXPECT_EQ(max_serial, 1);

  std::set<std::string> parallel_names, serial_names;
  for (const auto& s : calls())
    (s.call.family == ConverterFamily::media ? serial_names : parallel_names).insert(s.thread);
  EXPECT_EQ(serial_names, (std::set<std::string>{"quorla-serial-job-0"}));
  // All four names must appear, since four jobs were held at once and each needed its own worker.
  EXPECT_EQ(parallel_names, (std::set<std::string>{"quorla-job-0", "quorla-job-1", "quorla-job-2", "quorla-job-3"}));
}

TEST_F(PoolsTest, FilesOfAnotherKindThanTheFirstAreSkipped) {
  submit_jobs(50, kSectionConvert, "PNG", paths({"/p/a.jpg", "/p/b.heic", "/p/doc.pdf", "/p/c.webp"}), {});
  ASSERT_TRUE(out.wait_results(1));
  auto calls_seen = calls();
  ASSERT_EQ(calls_seen.size(), 3u);
  // A set, because parallel workers take the files in no fixed order.
  std::set<std::filesystem::path> inputs;
  for (const auto& s : calls_seen) {
    EXPECT_EQ(s.call.family, ConverterFamily::image);
    EXPECT_EQ(s.call.label, "PNG");
    inputs.insert(s.call.inputs.at(0));
  }
  EXPECT_EQ(inputs, (std::set<std::filesystem::path>{"/p/a.jpg", "/p/b.heic", "/p/c.webp"}));

  // The skipped file gets a job record too, ahead of those of the converted files, with no output
  // and 0 ms.
  auto skipped = out.logs("job")[0];
  EXPECT_EQ(skipped, (nlohmann::json{{"ev", "job"}, {"id", 50}, {"in", "/p/doc.pdf"}, {"label", "PNG"}, {"ok", false},
                                     {"skipped", true}, {"out", nullptr}, {"ms", 0},
                                     {"error", "Different kind of file than the first one."}}));
  EXPECT_EQ(out.logs("jobs_done").at(0)["skipped"], 1);
  EXPECT_EQ(out.results()[0].message, "Saved 3 files, 1 skipped");
  EXPECT_EQ(out.results()[0].run_id, 50u);

  // The other way round: the PDF decides, the pictures are skipped.
  submit_jobs(51, kSectionConvert, "TXT", paths({"/p/doc.pdf", "/p/a.jpg", "/p/b.heic", "/p/c.webp"}), {});
  ASSERT_TRUE(out.wait_results(2));
  // A single saved file is named instead of counted.
  EXPECT_EQ(out.results()[1].message, "Saved doc.out, 3 skipped");
  EXPECT_EQ(calls().back().call.family, ConverterFamily::pdf);
}

TEST_F(PoolsTest, JoiningToolsMakeOneJobOnThePoolOfTheKind) {
  struct Case {
    MenuSection section;
    const char* label;
    std::size_t jobs;
  };
  // Joining needs both the tools section and the exact spelling: "join" in lower case, or Join
  // under convert, gives one job for each of the five videos.
  const std::vector<Case> cases = {
      {kSectionTools, "Join", 1},
      {kSectionTools, "join", 5},
      {kSectionConvert, "Join", 5},
  };
  const auto videos = paths({"/v/1.mp4", "/v/2.mov", "/v/3.mkv", "/v/4.webm", "/v/5.avi"});
  std::uint64_t run = 60;
  for (const auto& c : cases) {
    // Calls pile up over the cases, so each case looks only at those added since this count.
    std::size_t before = calls().size();
    submit_jobs(run, c.section, c.label, videos, {});
    // Runs start at 60 and each ends in one result, so run - 59 is the number of results due by
    // now: 1 for run 60, 2 for run 61.
    ASSERT_TRUE(out.wait_results(run - 59)) << c.label;
    auto now = calls();
    ASSERT_EQ(now.size() - before, c.jobs) << c.label;
    for (std::size_t i = before; i < now.size(); ++i) {
      EXPECT_EQ(now[i].thread, "quorla-serial-job-0");
      EXPECT_EQ(now[i].call.tool, c.section == kSectionTools);
    }
    if (c.jobs == 1) {
      EXPECT_EQ(now.back().call.inputs, videos);
    }
    ++run;
  }
  // Collage, Merge and Make PDF join too; a joined job keeps its inputs in drop order.
  for (const char* label : {"Merge", "Make PDF"}) {
    std::size_t before = calls().size();
    submit_jobs(run, kSectionTools, label, paths({"/d/b.pdf", "/d/a.pdf"}), {});
    ASSERT_TRUE(out.wait_results(run - 59));
    ASSERT_EQ(calls().size() - before, 1u) << label;
    // The inputs are deliberately out of alphabetical order, so sorting them would show.
    EXPECT_EQ(calls().back().call.inputs, paths({"/d/b.pdf", "/d/a.pdf"}));
    ++run;
  }
}

TEST_F(PoolsTest, AFamilyThatThrowsLeavesTheWorkerClean) {
  body = [](const FamilyCall& c, const ProgressSink&) -> ConverterResult {
    if (c.label == "Trim") throw std::runtime_error("boom");
    return std::filesystem::path("/out/ok.mp3");
  };
  ToolWindowRequest first{"tool-1", "/cache/1", nullptr, 91};
  ToolWindowRequest second{"tool-2", "/cache/2", nullptr, 92};
  auto audio = FileKind::audio;
  // Both jobs go to the one serial worker, so the one that throws is finished before the other
  // starts and the results come in this order.
  submit_tool_job("Trim", audio, paths({"/a/song.mp3"}), first, std::filesystem::path("/chosen"));
  submit_tool_job("Normalize", audio, paths({"/a/song.mp3"}), second, std::nullopt);
  ASSERT_TRUE(out.wait_tool_done(2));

  auto done = out.tool_done();
  EXPECT_EQ(done[0].window, "tool-1");
  EXPECT_FALSE(done[0].ok);
  // The user gets a fixed text; the exception's own "boom" does not appear.
  EXPECT_EQ(done[0].text, "Something went wrong.\nengine panicked");
  EXPECT_EQ(done[1].window, "tool-2");
  EXPECT_TRUE(done[1].ok);

  auto seen_calls = calls();
  ASSERT_EQ(seen_calls.size(), 2u);
  EXPECT_EQ(seen_calls[0].folder, std::filesystem::path("/chosen"));
  // The second job has no chosen folder and must not inherit the first one's, although the same
  // thread runs both.
  EXPECT_EQ(seen_calls[1].folder, std::nullopt);
  EXPECT_EQ(seen_calls[0].thread, seen_calls[1].thread);
  // The worker counts the job as running until it is back at its queue.
  for (int i = 0; i < 500 && running_job_count().load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(running_job_count().load(), 0u);
}

TEST(SplitQueueByOwner, KeepsOrderAndLeavesJobsWithoutAWindow) {
  auto job = [](std::uint64_t id, std::optional<std::uint64_t> window) {
    JobRecord j;
    j.job_id = id;
    j.run_id = 7;  // a menu job whose run id equals the window id stays
    if (window) j.tool = ToolWindowRequest{"tool", "", nullptr, *window};
    return j;
  };
  JobQueue q;
  q.push_back(job(1, 7));
  q.push_back(job(2, std::nullopt));
  q.push_back(job(3, 8));
  q.push_back(job(4, 7));
  // Splits by the window's id, not the run id: jobs 1 and 4 belong to window 7, job 3 to window 8,
  // and job 2 has no window at all. The queue passed in is left empty.
  auto [mine, others] = split_queue_by_owner(q, 7);
  EXPECT_TRUE(q.empty());
  auto ids = [](const JobQueue& jobs) {
    std::vector<std::uint64_t> v;
    for (const auto& j : jobs) v.push_back(j.job_id);
    return v;
  };
  EXPECT_EQ(ids(mine), (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(ids(others), (std::vector<std::uint64_t>{2, 3}));
}

TEST(PoolForKind, HeavyKindsAreSerial) {
  for (std::uint8_t kind = 0; kind < 14; ++kind) {
    // Written with raw numbers, apart from the pool code, so a change of the enum's order shows up
    // here. Kinds 0, 1, 5 and 8 to 11 are parallel; 12 and 13 are serial.
    bool serial = kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7 || kind > 11;
    // Compares addresses, since what matters is getting the very same pool object.
    EXPECT_EQ(&pool_for_kind(static_cast<FileKind>(kind)), serial ? &serial_pool() : &parallel_pool()) << int(kind);
  }
}

}  // namespace
}  // namespace quorla
