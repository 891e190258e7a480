// The first-start guide's state without a window: steps counted once per run and only during one,
// the run's end storing "guide_done", the start-up decision and the page's commands.
#include "app/pages/guide.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in_child;
using testing::TestHome;
using testing::write_file;

// The records of the kinds asked for that `body` wrote (after loading the settings), in order,
// run in a child with a fresh log; the "t" stamps are dropped.
std::vector<json> run_logged(const std::function<void()>& body, const std::vector<std::string>& kinds) {
  std::vector<json> out;
  for (json& record : testing::run_logged([&] {
         load_settings();
         body();
       })) {
    if (std::find(kinds.begin(), kinds.end(), record["ev"]) == kinds.end()) continue;
    record.erase("t");
    out.push_back(record);
  }
  return out;
}

json step_record(std::string step, json done) {
  return json{{"ev", "guide_step"}, {"step", std::move(step)}, {"done", std::move(done)}};
}

TEST(GuideSteps, CountOncePerRunAndOnlyWhileItRuns) {
  TestHome home;
  auto records = run_logged(
      [] {
        mark_guide_step("open");  // before any run: no trace
        begin_guide_run();
        mark_guide_step("open");
        mark_guide_step("open");
        mark_guide_step("sections");
        mark_guide_step("bogus");
        on_guide_window_destroyed();
        mark_guide_step("drop");  // after the run: no trace
        begin_guide_run();        // a new run starts with nothing done
        mark_guide_step("result");
        write_log_record("t_state", guide_state_answer()["done"]);
        on_guide_window_destroyed();
      },
      {"guide_step", "guide_closed", "t_state"});
  EXPECT_EQ(records, (std::vector<json>{
                         step_record("open", {"open"}),
                         step_record("sections", {"open", "sections"}),
                         {{"ev", "guide_closed"}, {"done", {"open", "sections"}}},
                         step_record("result", {"result"}),
                         {{"ev", "t_state"}, {"data", {"result"}}},
                         {{"ev", "guide_closed"}, {"done", {"result"}}},
                     }));
  // The guide counts as done once its window is gone, whatever was done in it.
  EXPECT_TRUE(json::parse(read_file(home.config() / "settings.json"))["guide_done"].get<bool>());
}

// Every step done finishes the guide: "guide_done" is stored then, so quitting from the tray with the
// guide window still open (its window is never destroyed) does not bring the guide back at the next
// start. Three steps of four store nothing.
TEST(GuideSteps, TheLastStepStoresTheGuideAsDoneWithoutItsWindowClosing) {
  TestHome home;
  const fs::path file = home.config() / "settings.json";
  // What the file holds (the store replaces it whole): false while it is not there yet.
  auto stored_done = [file] {
    const json stored = json::parse(read_file(file), nullptr, false);
    return stored.is_object() && stored.value("guide_done", false);
  };
  auto records = run_logged(
      [&] {
        begin_guide_run();
        for (auto step : {"open", "sections", "drop"}) mark_guide_step(step);
        write_log_record("t_three", json{{"guide_done", current_settings().guide_done}, {"stored", stored_done()}});
        mark_guide_step("result");
        // The step stores it on a thread of its own: the file is what a next start reads.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stored_done() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        write_log_record("t_four", json{{"guide_done", current_settings().guide_done}, {"stored", stored_done()}});
      },
      {"t_three", "t_four", "guide_closed"});
  EXPECT_EQ(records, (std::vector<json>{{{"ev", "t_three"}, {"guide_done", false}, {"stored", false}},
                                        {{"ev", "t_four"}, {"guide_done", true}, {"stored", true}}}));
  auto next_start = run_logged([] { start_guide_if_first_run(); }, {"guide"});
  EXPECT_EQ(next_start, (std::vector<json>{{{"ev", "guide"}, {"show", false}, {"reason", "done before"}}}));
}

TEST(GuideSteps, RacingReportersMarkEachStepOnce) {
  TestHome home;
  auto records = run_logged(
      [] {
        begin_guide_run();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
          threads.emplace_back([] {
            for (int round = 0; round < 50; ++round)
              for (auto step : kGuideSteps) mark_guide_step(step);
          });
        for (auto& t : threads) t.join();
      },
      {"guide_step"});
  ASSERT_EQ(records.size(), 4u);
  std::vector<std::string> steps;
  for (const auto& r : records) steps.push_back(r["step"]);
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"drop", "open", "result", "sections"}));
  // Each step landed on the mask the one before left: the lists hold 1, 2, 3 and 4 steps (the
  // records may be written in another order than the marks landed).
  std::vector<std::size_t> sizes;
  for (const auto& r : records) sizes.push_back(r["done"].size());
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST(GuideStart, OpensOnlyUntilTheGuideWasDone) {
  TestHome home;
  auto first = run_logged([] { start_guide_if_first_run(); }, {"guide"});
  EXPECT_EQ(first, (std::vector<json>{{{"ev", "guide"}, {"show", true}, {"reason", "first start"}}}));

  auto later = run_logged(
      [] {
        mark_guide_done();
        start_guide_if_first_run();
      },
      {"guide", "guide_window", "error"});
  EXPECT_EQ(later, (std::vector<json>{{{"ev", "guide"}, {"show", false}, {"reason", "done before"}}}));
}

TEST(GuideCommands, ReportAndCloseLogWhatThePageSaid) {
  TestHome home;
  auto records = run_logged(
      [] {
        guide_report({"drop", "bogus", "open", "open", "result", "sections"}, "Drop a file here!!!!", true);
        guide_report({}, "Öffne das Menü jetzt bitte", false);
        guide_close("later");
        guide_close("skip");
        // Nothing may be started by "later": give a stray opener time to log.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      },
      {"guide_dom", "guide_close", "settings_window", "error"});
  EXPECT_EQ(records, (std::vector<json>{
                         {{"ev", "guide_dom"},
                          {"ticked", {"drop", "open", "open", "result"}},
                          {"current", "Drop a file here"},
                          {"finished", true}},
                         {{"ev", "guide_dom"}, {"ticked", json::array()}, {"current", "Öffne das Menü j"}, {"finished", false}},
                         {{"ev", "guide_close"}, {"by", "other"}},
                         {{"ev", "guide_close"}, {"by", "skip"}},
                     }));
}

TEST(GuideCommands, StateCarriesTheLookTheCountersAndTheLastRun) {
  TestHome home;
  write_file(home.config() / "settings.json",
             R"({"color": "#123456", "theme": "graffiti", "ink": "white", "keys": {"shift": false, "ctrl": true, "space": true}})");
  auto records = run_logged(
      [] {
        begin_guide_run();
        mark_guide_step("drop");
        on_guide_window_destroyed();
        write_log_record("t_state", guide_state_answer());
      },
      {"t_state"});
  ASSERT_EQ(records.size(), 1u);
  const json& state = records[0];
  EXPECT_EQ(state["done"], json({"drop"})) << "the last run's steps, also after it ended";
  EXPECT_EQ(state["settings"]["color"], "#123456");
  EXPECT_EQ(state["settings"]["theme"], "graffiti");
  EXPECT_EQ(state["settings"]["ink"], "white");
  EXPECT_EQ(state["settings"]["keys"], (json{{"shift", false}, {"ctrl", true}, {"space", true}}));
  EXPECT_EQ(state["settings"]["quor"], quor_to_json(default_quor()));
  EXPECT_EQ(state["stats"]["actions"], 0);
  EXPECT_EQ(state["settings"].size(), 5u);
}

}  // namespace
}  // namespace quorla
