// The "Save to" flow of a drop on the menu and of a tool window's save: asking on a thread of its
// own, then submitting into the chosen folder or saying why nothing was saved.
#include "jobs/save_to.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/thread.h"
#include "core/file_kinds.h"
#include "jobs/cancel/cancel_fixture.h"
#include "jobs/submit.h"

namespace quorla {
namespace {

using testing::FamilyCall;
using Paths = std::vector<std::filesystem::path>;

// One call of the picker as it arrived, with the name of the thread it ran on, so a test can tell
// that the question was not asked on the caller's thread.
struct Asked {
  std::uint64_t id;
  std::optional<std::filesystem::path> hint;
  std::optional<std::string> owner;
  std::string thread;
};

struct Ran {
  std::filesystem::path input;
  std::optional<std::filesystem::path> folder;  // the job context's output folder
};

struct SaveToTest : testing::JobTestBase {
  SaveToTest() {
    // The fake converter writes no file. It records the call and answers with the input renamed,
    // /v/clip.mov giving /v/clip.out, so the chosen folder shows up in `ran` and not in the
    // returned path.
    set_family_entries(testing::fake_families([this](const FamilyCall& c, const ProgressSink&) {
      std::lock_guard lock(mu);
      ran.push_back({c.inputs.front(), c.output_folder});
      return ConverterResult(std::filesystem::path(c.inputs.front()).replace_extension(".out"));
    }));
    JobOutlets o = *job_outlets();
    o.hold_menu_for_action = [this](std::uint64_t id) { note("hold " + std::to_string(id)); };
    o.release_menu_hold = [this](std::uint64_t id) {
      // Counts the skips logged by the time the hold ends. The sum is complete before note() takes
      // the lock, so a test that has seen the release entry can read it.
      for (const auto& rec : out.logs("job")) skipped_at_release += rec.value("skipped", false) ? 1 : 0;
      note("release " + std::to_string(id));
    };
    // `inner` is copied before o.log is replaced, so the call reaches the earlier outlet and does
    // not recurse. Other kinds, such as "job", pass through without an entry in `sequence`.
    o.log = [this, inner = o.log](std::string_view kind, const nlohmann::json& fields) {
      if (kind == "result") note("log result");
      inner(kind, fields);
    };
    o.show_menu_result = [this, inner = o.show_menu_result](bool ok, const std::string& m, const std::string& d,
                                                           std::uint64_t id) {
      note("show " + std::to_string(id));
      inner(ok, m, d, id);
    };
    set_job_outlets(std::move(o));
  }
  // The picker's lambda holds `this`, so it must not stay installed after the fixture is gone.
  ~SaveToTest() override { set_save_folder_picker(nullptr); }

  // The picker answers `choice` (or throws when told to) and notes how it was asked.
  void answer(FolderChoice choice, bool throws = false) {
    // `choice` and `throws` are captured by value because the picker runs on another thread, after
    // answer() has returned.
    set_save_folder_picker([this, choice, throws](std::uint64_t id, const std::optional<std::filesystem::path>& hint,
                                                  const std::optional<std::string>& owner) {
      {
        // The inner block frees `mu` before note() locks it again; std::mutex is not recursive.
        std::lock_guard lock(mu);
        asked.push_back({id, hint, owner, current_thread_name()});
      }
      note("picker");
      if (throws) throw std::runtime_error("picker blew up");
      return choice;
    });
  }
  void note(std::string what) {
    std::lock_guard lock(mu);
    sequence.push_back(std::move(what));
  }
  // Takes a reference so that the copy is made while the lock is held; the caller then reads its
  // copy without it.
  template <class T>
  T locked(const T& value) {
    std::lock_guard lock(mu);
    return value;
  }

  std::mutex mu;
  std::vector<std::string> sequence;
  std::vector<Asked> asked;
  std::vector<Ran> ran;
  std::size_t skipped_at_release = 0;
  testing::Captured out;  // built before the constructor's body, which wraps its outlets
};

TEST_F(SaveToTest, AChosenFolderQueuesTheDropAsAnImmediateDropWouldWithTheFolder) {
  answer(FolderChoice::picked("/chosen"));
  // Three inputs: the two pictures run, /p/b.png included although it already is a PNG, and the
  // PDF is skipped, which gives "2 files, 1 skipped".
  start_save_to_thread(21, kSectionConvert, "PNG", Paths{"/p/a.jpg", "/p/doc.pdf", "/p/b.png"});
  ASSERT_TRUE(out.wait_results(1));

  auto how = locked(asked);
  ASSERT_EQ(how.size(), 1u);
  EXPECT_EQ(how[0].id, 21u);
  EXPECT_EQ(how[0].hint, std::filesystem::path("/p/a.jpg"));
  EXPECT_EQ(how[0].owner, std::nullopt);
  EXPECT_EQ(how[0].thread, "quorla-save-to");

  auto jobs = locked(ran);
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) EXPECT_EQ(job.folder, std::filesystem::path("/chosen")) << job.input;
  EXPECT_EQ(out.logs("job").at(0)["in"], "/p/doc.pdf");  // skipped at submission, as ever
  EXPECT_EQ(out.results()[0].message, "Saved 2 files, 1 skipped");
  EXPECT_EQ(out.results()[0].run_id, 21u);

  // The menu is held before the question and let go once the jobs are queued.
  auto released = [&] {
    // The result may arrive before the release is noted, so the release is polled for, and below
    // just the first two entries are checked by position.
    auto seq = locked(sequence);
    return std::count(seq.begin(), seq.end(), "release 21") > 0;
  };
  ASSERT_TRUE(testing::eventually(released));
  auto seq = locked(sequence);
  EXPECT_EQ(seq[0], "hold 21");
  EXPECT_EQ(seq[1], "picker");
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "release 21"), 1);
  // The PDF's skip was already logged at the release, so the hold lasted through submission.
  EXPECT_EQ(locked(skipped_at_release), 1u);
}

TEST_F(SaveToTest, ACancelledOrFailedPickerSavesNothingAndSaysWhy) {
  struct Case {
    FolderChoice choice;
    bool throws;
    std::string message;
    std::string detail;
  };
  // In the last case the throw wins over the picked folder, and the detail is "panic", not the
  // exception's own text.
  const std::vector<Case> cases = {
      {FolderChoice::cancelled(), false, "Cancelled, nothing saved", ""},
      {FolderChoice::failed("no display"), false, "Could not open the folder picker.", "no display"},
      {FolderChoice::picked("/never"), true, "Could not open the folder picker.", "panic"},
  };
  std::uint64_t run = 30;
  for (const auto& c : cases) {
    answer(c.choice, c.throws);
    {
      std::lock_guard lock(mu);
      // `out` keeps its results across cases while `sequence` starts afresh. No late entry can
      // slip in, as "show" is noted before the result that the previous wait saw.
      sequence.clear();
    }
    start_save_to_thread(run, kSectionConvert, "PNG", Paths{"/p/a.jpg"});
    // Results add up over the loop: run 30 waits for 1, run 31 for 2, run 32 for 3.
    ASSERT_TRUE(out.wait_results(run - 29)) << c.message;
    const auto id = std::to_string(run);
    // With no jobs in play the whole order is fixed: the menu is let go before the failure is
    // logged and shown.
    EXPECT_EQ(locked(sequence),
              (std::vector<std::string>{"hold " + id, "picker", "release " + id, "log result", "show " + id}));
    auto shown = out.results().back();
    EXPECT_FALSE(shown.ok);
    EXPECT_EQ(shown.message, c.message);
    EXPECT_EQ(shown.detail, c.detail);
    EXPECT_EQ(shown.run_id, run);
    EXPECT_EQ(out.logs("result").back(), (nlohmann::json{{"ev", "result"}, {"ok", false}, {"message", c.message},
                                                         {"detail", c.detail}}));
    ++run;
  }
  EXPECT_TRUE(locked(ran).empty());
  EXPECT_TRUE(out.logs("job").empty());
  EXPECT_TRUE(out.logs("jobs_done").empty());
}

TEST_F(SaveToTest, AToolWindowsSaveEndsTowardsItsWindow) {
  struct Case {
    FolderChoice choice;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {FolderChoice::picked("/chosen"), true, "/v/clip.out"},
      {FolderChoice::cancelled(), false, "Cancelled, nothing saved"},
      {FolderChoice::failed("no display"), false, "Could not open the folder picker.\nno display"},
  };
  const auto video = FileKind::video;
  std::size_t n = 0;
  for (const auto& c : cases) {
    answer(c.choice);
    ToolWindowRequest request{"tool-4", "/cache/4", nlohmann::json{{"start", 1.5}}, 4};
    ASSERT_TRUE(start_tool_save_to_thread("tool-4", request, Paths{"/v/clip.mov"}, "Trim", video));
    ASSERT_TRUE(out.wait_tool_done(++n));
    auto done = out.tool_done().back();
    EXPECT_EQ(done.window, "tool-4");
    EXPECT_EQ(done.label, "Trim");
    EXPECT_EQ(done.ok, c.ok);
    // A failure's message and detail are joined by a line break, which is left out when the detail
    // is empty, as after a cancel.
    EXPECT_EQ(done.text, c.text);
    // No job ran, so the time is exactly zero; a successful run's time varies and is not checked.
    if (!c.ok) {
      EXPECT_EQ(done.ms, 0.0);
    }
  }
  auto how = locked(asked);
  ASSERT_EQ(how.size(), 3u);
  EXPECT_EQ(how[0].id, 4u);
  EXPECT_EQ(how[0].owner, std::optional<std::string>("tool-4"));
  EXPECT_EQ(how[0].hint, std::filesystem::path("/v/clip.mov"));
  EXPECT_EQ(how[0].thread, "quorla-save-to");
  auto jobs = locked(ran);
  // Three questions but one job: the cancelled and failed answers never reached the converter.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].folder, std::filesystem::path("/chosen"));
}

}  // namespace
}  // namespace quorla
