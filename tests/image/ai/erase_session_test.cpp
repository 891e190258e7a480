// The eraser session through the "erase" query and the Erase job in process, with the tiny MI-GAN
// stand-in: previews read back with vipsheader, steps answered from their files without a model run
// (the run counter), chains rebuilt and lost, the state's sweeper on a fake clock and the forget path.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "image/ai/entries.h"
#include "image/ai/erase_files.h"
#include "image/ai/erase_run.h"
#include "image/ai/erase_session.h"
#include "image/ai/erase_tool.h"
#include "image/image_test_util.h"
#include "image/onnx/test_models.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// One step with a single stroke of one point. x and y are fractions of the picture: 0.5, 0.5 on a
// 64 x 64 photo lands on pixel 32, and 5.0 falls far outside it. The inner {x, y} turns into a
// JSON array because its first item is not a string.
json dab_step(const char* kind, double x, double y, double r = 0.1) {
  return {{"kind", kind}, {"strokes", json::array({{{"r", r}, {"pts", {x, y}}}})}};
}

// Gives each test its own photos folder, session folder and vendor tree. The eraser state, its
// clock and the run counter belong to the process and outlive the fixture, so TearDown clears the
// state and the clock, while the counter is only compared with an earlier reading.
class EraseSession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    folder_ = home_.root() / "cache/tool-1";
    fs::create_directories(dir_);
    const fs::path vendor = home_.root() / "vendor";
    make_ai_vendor(vendor, {{"inpaint/migan_pipeline_v2.onnx", "migan.onnx"}});
    home_.set("QUORLA_VENDOR", vendor);
    // The sweeper never sweeps by itself here; tests sweep by hand on their own clock.
    set_eraser_clock({[this] { return now_; }, [] { std::this_thread::sleep_for(std::chrono::hours(1)); }});
  }
  void TearDown() override {
    {
      // The state is shared with the sweeper thread, so it is touched only under its lock. The
      // inner block lets the lock go before the clock is replaced.
      std::lock_guard held(eraser_state().lock);
      eraser_state().state.reset();
    }
    // The fake clock reads now_ through the fixture's this pointer, so it has to be replaced
    // before the fixture is destroyed.
    set_eraser_clock({});
  }
  // A black three-band picture times 1 plus 90 gives 90 in every band of every pixel, a flat
  // ground on which the model's fill of 200 stands out.
  void grey_photo(const std::string& name, int w, int h) {
    make_fixture(fmt::format("vips black %t/b.v {} {} --bands 3 && vips linear %t/b.v '%d/{}' 1 90 --uchar", w, h, name),
                 dir_, home_.tmp());
  }
  Result<json> query(const fs::path& photo, const json& args) {
    return eraser_session_query(photo, 0, args, folder_, null_progress_sink());
  }
  // For queries that must succeed. A failure is recorded and a null value returned, since the
  // fatal ASSERT macros cannot be used in a function that returns a value.
  json ok(const fs::path& photo, const json& args) {
    auto r = query(photo, args);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }
  // The count grows through the whole process, whichever test ran the steps, so a test takes a
  // reading first and checks the difference.
  std::uint64_t runs() const { return erase_step_runs().load(); }

  TestHome home_;
  fs::path dir_, folder_;
  // Time stands still unless a test moves it, so every query between two moves counts as made at
  // the same instant.
  EraserInstant now_ = std::chrono::steady_clock::now();
};

TEST_F(EraseSession, PreviewSizes) {
  grey_photo("wide.png", 1000, 500);
  struct Case {
    json max;
    std::uint64_t pw, ph;
  };
  // The longest side asked for is raised to at least 64, cut to a whole number and held to the
  // photo's own size, and the height follows the 2:1 shape. So 10 gives 64 x 32, 300.9 gives 300 x
  // 150, and 2048 stays at 1000 x 500 because a preview is not enlarged.
  const Case cases[] = {{10, 64, 32}, {100000, 1000, 500}, {300.9, 300, 150}, {2048, 1000, 500}, {nullptr, 1000, 500}};
  for (const auto& c : cases) {
    json a = ok(dir_ / "wide.png", {{"max", c.max}});
    EXPECT_EQ(a["width"], c.pw) << c.max;
    EXPECT_EQ(a["height"], c.ph) << c.max;
    const std::string file = a["file"];
    // The width is part of the file name, so previews of different widths do not overwrite each
    // other.
    EXPECT_EQ(file, fmt::format("erase-0-{}-{}.png", a["key"].get<std::string>(), c.pw));
    EXPECT_EQ(vips_field(folder_ / file, "width"), std::to_string(c.pw));
    EXPECT_EQ(vips_field(folder_ / file, "height"), std::to_string(c.ph));
    EXPECT_EQ(a["has_alpha"], false);
    EXPECT_EQ(a["cutout"], false);
    EXPECT_EQ(a["restore_why"], nullptr);
  }
  EXPECT_DOUBLE_EQ(ok(dir_ / "wide.png", {{"max", 2048}})["scale"].get<double>(), 1.0);
  // Scaling 4000 x 1 down to 64 wide would leave a height of 0.016, so this checks that a side
  // does not shrink below one pixel.
  grey_photo("line.png", 4000, 1);
  json line = ok(dir_ / "line.png", {{"max", 64}});
  EXPECT_EQ(line["width"], 64);
  EXPECT_EQ(line["height"], 1);

  // Wrong input has to be refused with its own message: a number sent as text, a previous key in
  // capital letters (unreadable, which is a different error from a lost step), and a step whose
  // list of strokes is empty.
  const std::pair<json, const char*> refused[] = {
      {{{"max", "300"}}, "The preview size is not a number."},
      {{{"prev", "0123456789ABCDEF"}}, "The erase step is not readable."},
      {{{"step", {{"kind", "cutout"}, {"strokes", json::array()}}}}, "The erase strokes are not readable."},
  };
  for (const auto& [args, message] : refused) {
    auto r = query(dir_ / "line.png", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), message);
  }
}

TEST_F(EraseSession, StepsReuseTheirFilesRebuildAndGetLost) {
  grey_photo("photo.png", 64, 64);
  const fs::path photo = dir_ / "photo.png";
  const json opened = ok(photo, {{"max", 32}});
  const std::string key = opened["key"];

  const std::uint64_t before = runs();
  // The variable is set around this one query only, the one that runs the model, so the captured
  // text must hold both the model's line and the step's line.
  home_.set("QUORLA_ERASE_TIMING", std::string());
  ::testing::internal::CaptureStderr();
  // Without "prev" the step follows the photo as opened. The later query that names the opening
  // key must therefore give an identical answer.
  const json first = ok(photo, {{"max", 32}, {"step", dab_step("object", 0.5, 0.5)}});
  const std::string timing = ::testing::internal::GetCapturedStderr();
  home_.unset("QUORLA_ERASE_TIMING");
  EXPECT_NE(timing.find("erase timing: Migan model "), std::string::npos) << timing;
  EXPECT_NE(timing.find("erase timing: step "), std::string::npos) << timing;
  EXPECT_EQ(runs(), before + 1);
  const std::string id1 = first["key"];
  EXPECT_TRUE(is_step_id(id1));
  ASSERT_TRUE(first["file"].is_string());
  const fs::path box = folder_ / first["file"].get<std::string>();
  EXPECT_EQ(vips_field(box, "width"), std::to_string(first["width"].get<int>()));
  EXPECT_EQ(vips_field(box, "height"), std::to_string(first["height"].get<int>()));
  EXPECT_LE(first["x"].get<int>(), 32) << first;  // "max" 32 gives the smallest preview, 64
  // With the check above, this shows that the returned box covers column 32, the centre of the dab
  // at 0.5 of 64. The answer holds only the changed box, placed by x and y, and not the whole
  // preview.
  EXPECT_GT(first["x"].get<int>() + first["width"].get<int>(), 32);
  EXPECT_EQ(first["cutout"], false);
  // Apart from the preview box, the step is kept in a file named after its id. Replays and the
  // Erase job read that file in place of running the model.
  EXPECT_TRUE(fs::exists(folder_ / step_file_name(0, id1)));

  // The same step again, after the key given explicitly: rebuilt back to the key, the file reused.
  EXPECT_EQ(ok(photo, {{"max", 32}, {"prev", key}, {"step", dab_step("object", 0.5, 0.5)}}), first);
  EXPECT_EQ(runs(), before + 1);

  // The chain grows from the key to id1, id2 and then the third step, at one model run for each
  // new step, which makes before + 3. The branch below forks from id1 and adds a single run.
  const json second = ok(photo, {{"max", 32}, {"prev", id1}, {"step", dab_step("object", 0.2, 0.2)}});
  const std::string id2 = second["key"];
  const json third = ok(photo, {{"max", 32}, {"prev", id2}, {"step", dab_step("object", 0.8, 0.8)}});
  EXPECT_EQ(runs(), before + 3);
  // Going back to the first step: only the new step runs.
  const json branch = ok(photo, {{"max", 32}, {"prev", id1}, {"step", dab_step("object", 0.2, 0.8)}});
  EXPECT_EQ(runs(), before + 4);
  EXPECT_NE(branch["key"], third["key"]);

  // A strokes step that changes nothing: its id, no file; later steps may follow it.
  const json far = ok(photo, {{"max", 32}, {"prev", branch["key"]}, {"step", dab_step("object", 5.0, 5.0, 0.01)}});
  EXPECT_EQ(far["file"], nullptr);
  EXPECT_TRUE(is_step_id(far["key"].get<std::string>()));

  // A lost link of the chain.
  fs::remove(folder_ / step_file_name(0, id1));
  // The file of id2 is still there, but the session has moved to the branch, so reaching id2 means
  // rebuilding through id1, whose file is gone. Starting from the opening key, as the next query
  // does, needs no step file and still works.
  auto lost = query(photo, {{"max", 32}, {"prev", id2}, {"step", dab_step("object", 0.3, 0.3)}});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), kEraseStepsLost);
  EXPECT_TRUE(query(photo, {{"max", 32}, {"prev", key}, {"step", dab_step("object", 0.3, 0.3)}}));

  // Remove without a cut-out.
  auto cut = query(photo, {{"max", 32}, {"prev", key}, {"step", dab_step("cut", 0.5, 0.5)}});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Press Remove BG before using Remove.");
}

TEST_F(EraseSession, SweeperKeepsFreshStatesAndForgetDropsItsPhoto) {
  grey_photo("photo.png", 64, 64);
  const fs::path photo = dir_ / "photo.png";
  ok(photo, {{"max", 32}});
  ok(photo, {{"max", 32}});
  // Takes the lock for each look, because the state may be dropped from another thread. Do not
  // call it with the lock already held.
  auto held = [] {
    std::lock_guard lock(eraser_state().lock);
    return eraser_state().state.has_value();
  };
  const EraserInstant used = now_;
  // The idle limit lies between 299 and 301 seconds after the last use. The fake clock did not
  // move during the queries, so `used` is exactly the time of that last use.
  now_ = used + std::chrono::seconds(299);
  sweep_eraser_once();
  EXPECT_TRUE(held());
  now_ = used + std::chrono::seconds(301);
  sweep_eraser_once();
  EXPECT_FALSE(held());

  // One sweeper thread however many queries ("quorla-erase-fr": the kernel keeps 15 bytes).
  EXPECT_EQ(threads_named("quorla-erase-fr"), 1);

  // Forget: another photo or another letter case keeps the state; its own path drops it.
  ok(photo, {{"max", 32}});
  forget_state_of_photo(dir_ / "other.png");
  forget_state_of_photo(dir_ / "PHOTO.png");
  EXPECT_TRUE(held());
  forget_eraser_state(photo);
  // The state may be dropped after forget_eraser_state has returned, so the test polls for up to
  // 3000 x 10 ms, which is 30 seconds, and leaves as soon as the state is gone.
  for (int i = 0; i < 3000 && held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(held());
}

class EraseJob : public EraseSession {
 protected:
  // Runs the Erase tool as a job would and gives the path of the saved picture. The progress
  // callback is set only after the picture is opened, while the cancel flag is set before, so it
  // covers both parts. A null `progress` drops the reports, and without a folder the tool is given
  // no place to look for step files.
  Result<fs::path> run_job(const fs::path& photo, const json& steps, std::optional<fs::path> folder,
                           std::vector<float>* progress = nullptr, CancelFlag cancel = make_cancel_flag()) {
    JobContext context = null_job_context();
    context.cancel_flag = cancel;
    auto job = open_image_job(photo, context);  // the decoder's own reports are not the tool's
    if (!job) return job.take_error();
    context.progress = [progress](float f) {
      if (progress) progress->push_back(f);
    };
    return run_erase_tool(job->input, {{"steps", steps}}, folder, context, *job);
  }
};

TEST_F(EraseJob, AfterASessionNothingRunsAndCancelPlacesNothing) {
  grey_photo("photo.png", 64, 64);
  const fs::path photo = dir_ / "photo.png";
  ok(photo, {{"max", 32}});
  const json one = dab_step("object", 0.5, 0.5), two = dab_step("object", 0.2, 0.2);
  const json first = ok(photo, {{"max", 32}, {"step", one}});
  ok(photo, {{"max", 32}, {"prev", first["key"]}, {"step", two}});

  const std::uint64_t before = runs();
  std::vector<float> progress;
  auto saved = run_job(photo, {one, two}, folder_, &progress);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->filename(), "photo erased.png");
  EXPECT_EQ(runs(), before);
  // The session already stands at the second step, so there is nothing to replay and only the 0.88
  // report is made.
  EXPECT_EQ(progress, std::vector<float>{0.88f});
  EXPECT_EQ(vips_point(*saved, 32, 32), "200 200 200 ");
  // The corner lies outside both dabs and must keep the photo's own grey.
  EXPECT_EQ(vips_point(*saved, 63, 0), "90 90 90 ");

  // The state dropped: every step read from its file, with progress through the steps.
  {
    std::lock_guard lock(eraser_state().lock);
    eraser_state().state.reset();
  }
  progress.clear();
  auto replayed = run_job(photo, {one, two}, folder_, &progress);
  ASSERT_TRUE(replayed) << replayed.error();
  EXPECT_EQ(runs(), before);
  // The steps share the span from 0.62 to 0.87 equally: two steps take 0.125 each, giving 0.745
  // and 0.87, and 0.88 follows as in the run above.
  const std::vector<float> expected{0.62f, 0.745f, 0.87f, 0.88f};
  ASSERT_EQ(progress.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(progress[i], expected[i], 1e-6) << i;
  EXPECT_EQ(vips_point(*replayed, 32, 32), "200 200 200 ");

  // Cancelled between steps: nothing is placed.
  const CancelFlag cancel = make_cancel_flag();
  std::vector<float> seen;
  JobContext context = null_job_context();
  // 0.62 is reported before the first step, so the first value above it comes after that step, and
  // the cancel is seen before the second. Here the callback is set before the picture is opened
  // and also hears the decoder, another reason to ignore values up to 0.62.
  auto stop_after_first = [&](float f) {
    if (f > 0.62f) cancel->store(true);
  };
  context.cancel_flag = cancel;
  context.progress = stop_after_first;
  auto job = open_image_job(photo, context);
  ASSERT_TRUE(job);
  // The two dabs are new and no folder is passed, so the steps cannot be answered from the files
  // of the earlier runs.
  auto cancelled = run_erase_tool(job->input, {{"steps", {dab_step("object", 0.1, 0.9), dab_step("object", 0.9, 0.1)}}},
                                  std::nullopt, context, *job);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Cancelled.");
  EXPECT_FALSE(fs::exists(dir_ / "photo erased (3).png"));
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  // Counting the whole folder also catches a partly written result left under some other name.
  EXPECT_EQ(files, 3);  // the photo and the two saved results
}

}  // namespace
}  // namespace quorla
