// The AI engine over the real ONNX Runtime library with tiny models made at test time: every
// declared entry of the runtime's table, the engine's failures (kept for the process), the card
// fallback through the test card, cancelling a long run, and each model kind's output checks.
// Each case runs in a process of its own (the engine and the slots are filled once per process).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "image/image_test_util.h"
#include "image/onnx/engine.h"
#include "image/onnx/ort.h"
#include "image/onnx/run.h"
#include "image/onnx/session.h"
#include "image/onnx/slots.h"
#include "image/onnx/test_models.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Drives the AI engine from a scratch vendor folder that QUORLA_VENDOR points to, and compares
// error texts, captured stderr lines and output values. A case calls use_vendor first, then asks
// ai_engine_failure, takes the enlarger through its slot, or opens a tiny model with load and
// hands it to a run function. The order matters because the first engine load settles the answer
// for the process, so changing the folder afterwards has no effect. The card in g_ai_card is
// shared state too, and the case that fills it also clears it.
fs::path models() { return tiny_models(); }

fs::path built_runtime() { return built_ai_runtime(); }

class AiEngine : public ::testing::Test {
 protected:
  // A vendor folder of the test's own: the build's runtime, and `upscale` as the enlarger's model.
  void use_vendor(bool runtime = true, const std::string& upscale = "") {
    // Call this before anything touches the engine. With `runtime` false the onnxruntime folder
    // exists but holds no library, so a case can leave it missing or write a damaged file there.
    vendor_ = home_.root() / "vendor";
    fs::create_directories(vendor_ / "onnxruntime");
    if (runtime) fs::create_symlink(built_runtime(), ai_runtime_path(vendor_));
    if (!upscale.empty()) {
      fs::create_directories(vendor_ / "upscale");
      // The tiny model takes the file name the enlarger opens, so load_upscale_model finds it
      // whatever model the case chose.
      fs::copy_file(models() / upscale, vendor_ / "upscale" / "realesr-general-x4v3.onnx");
    }
    home_.set("QUORLA_VENDOR", vendor_);
  }
  ModelSession load(const std::string& name) {
    auto loaded = load_model_session(models() / name, "Quorla's background remover is missing. Reinstall Quorla.",
                                     "Quorla's background remover could not start.", 3);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the caller gets an empty ModelSession.
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(*loaded) : ModelSession{};
  }

  TestHome home_;
  fs::path vendor_;
};

TEST_F(AiEngine, EveryDeclaredEntryAnswers) {
  use_vendor();
  ASSERT_FALSE(ai_engine_failure()) << *ai_engine_failure();
  EXPECT_STREQ(std::getenv("ORT_DISABLE_TELEMETRY"), "1");
  auto wrong = ort::check_declared_entries(models() / "u2netp.onnx");
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_TRUE(wrong->empty()) << fmt::format("{}", fmt::join(*wrong, ", "));
  // The version is compared exactly, so putting another runtime in the build's vendor folder means
  // changing this text as well.
  EXPECT_EQ(ort::runtime_version(), "1.31.1");
}

TEST_F(AiEngine, AMissingRuntimeIsKeptForTheProcess) {
  ::unsetenv("ORT_DISABLE_TELEMETRY");
  use_vendor(false, "x4.onnx");
  // Two first uses at once load (and fail) once.
  std::thread other([] { ai_engine_failure(); });
  const auto failure = ai_engine_failure();
  // Joined before the first ASSERT: an early return with the thread still joinable would end the
  // process through std::terminate.
  other.join();
  const std::string expected = "Quorla's AI engine is missing. Reinstall Quorla.\nnot found: " + ai_runtime_path(vendor_).string();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, expected);
  EXPECT_EQ(ai_engine_loads(), 1u);
  // The variable was cleared at the top of the case, so a value found here could only have been
  // set by the engine. It must stay unset when the library file is missing, while the damaged
  // library case expects it to be set.
  EXPECT_EQ(std::getenv("ORT_DISABLE_TELEMETRY"), nullptr);
  // Through a tool's model: the model's "missing" text first, now and on every later use.
  for (int use = 0; use < 2; ++use) {
    auto model = upscale_model_slot().acquire(load_upscale_model);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), "Quorla's photo enlarger is missing. Reinstall Quorla.\n" + expected);
  }
  // The runtime put back does not help until the program starts again.
  fs::create_symlink(built_runtime(), ai_runtime_path(vendor_));
  EXPECT_EQ(*ai_engine_failure(), expected);
  EXPECT_EQ(ai_engine_loads(), 1u);
}

TEST_F(AiEngine, ADamagedRuntimeCannotStart) {
  use_vendor(false);
  auto bytes = read_bytes(built_runtime());
  // The first 4096 bytes keep the ELF header, so the file is still recognised as a library and is
  // refused for its length, not its kind.
  bytes.resize(4096);
  write_bytes(ai_runtime_path(vendor_), bytes);
  ASSERT_TRUE(ai_engine_failure());
  EXPECT_TRUE(ai_engine_failure()->starts_with("Quorla's AI engine could not start.\n")) << *ai_engine_failure();
  EXPECT_EQ(*ai_engine_failure(), "Quorla's AI engine could not start.\nthe library file is cut short");
  EXPECT_STREQ(std::getenv("ORT_DISABLE_TELEMETRY"), "1");
  // The check itself: a text file, and a whole library.
  const std::string text = "not a library";
  // The second argument is the size of the whole file, here the 13 characters of the text.
  EXPECT_EQ(ort::check_elf_complete(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 13).error(),
            "the library is not a 64-bit ELF file");
  auto whole = read_bytes(built_runtime());
  // Only the head is passed, together with the full size: the check needs no more of the file than
  // that.
  EXPECT_TRUE(ort::check_elf_complete(std::span(whole).first(ort::kElfHeadBytes), whole.size()));
}

TEST_F(AiEngine, EnlargerModelsThatCannotServe) {
  use_vendor(true, "noinput.onnx");
  for (int use = 0; use < 2; ++use) {
    auto model = upscale_model_slot().acquire(load_upscale_model);
    ASSERT_FALSE(model);
    // The engine itself loads here, so the second line is about the model. The second use must
    // give the same text as the first.
    EXPECT_EQ(model.error(), "Quorla's photo enlarger could not start.\nthe model has no input");
  }
  auto vanished = build_model_session(vendor_ / "gone.onnx", "m", "Quorla's eraser could not start.", 2, false);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error(), "Quorla's eraser could not start.\nFile at `" + (vendor_ / "gone.onnx").string() + "` does not exist");
}

TEST_F(AiEngine, CutoutOutputsAndTheirChecks) {
  use_vendor();
  const std::uint64_t side = 320;
  std::vector<float> pixels(3 * side * side);
  // The integer division gives the plane number: 320 * 320 = 102400, so index 102399 is still
  // plane 0 and 102400 starts plane 1 with 0.25.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i / (side * side)) * 0.25f;  // planes 0, .25, .5
  const CutoutModelInputs in{side, pixels, "input"};
  ProgressSink sink = null_progress_sink();

  for (const char* name : {"u2netp.onnx", "half.onnx"}) {
    ModelSession model = load(name);
    EXPECT_FALSE(model.on_card);
    auto out = run_cutout_model(model, sink, in);
    ASSERT_TRUE(out) << name << ": " << out.error();
    EXPECT_EQ(out->height, side);
    EXPECT_EQ(out->width, side);
    ASSERT_EQ(out->values.size(), side * side);
    // 0.25 is the value of the middle plane and also the mean of 0, 0.25 and 0.5.
    EXPECT_FLOAT_EQ(out->values[12345], 0.25f) << name;
  }
  ModelSession constant = load("constant.onnx");
  auto four = run_cutout_model(constant, sink, in);
  ASSERT_TRUE(four);
  // Sixteen values come back for a 320x320 input, so the size of the result follows the model's
  // output and not the input.
  EXPECT_EQ(four->values, std::vector<float>(16, 0.5f));

  ModelSession flat = load("flat.onnx");
  auto refused = run_cutout_model(flat, sink, in);
  ASSERT_FALSE(refused);
  // 102400 values are the right number for 320x320, but a single dimension gives no height and
  // width, so the shape is refused.
  EXPECT_EQ(refused.error(), "The background could not be removed.\noutput shape [102400]");

  // A missing input name is the runtime's text after the kind's first line.
  auto misnamed = run_cutout_model(constant, sink, CutoutModelInputs{side, pixels, "picture"});
  ASSERT_FALSE(misnamed);
  EXPECT_TRUE(misnamed.error().starts_with("The background could not be removed.\n")) << misnamed.error();

}

TEST_F(AiEngine, UpscaleRunsClampAndCheckTheFactor) {
  use_vendor(true, "x4.onnx");
  auto model = upscale_model_slot().acquire(load_upscale_model);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ((*model)->input_name, "input");
  std::vector<float> tile(3 * 8 * 6, 0.5f);
  // Two neighbours in the first row lie outside 0 to 1. Enlarged four times, pixel 0 covers
  // columns 0 to 3 and pixel 1 starts at index 4, where the clamped 1.0 and 0.0 are looked up
  // below.
  tile[0] = 1.7f;
  tile[1] = -0.2f;
  auto out = run_upscale_model((*model)->session, null_progress_sink(), UpscaleModelInputs{8, 6, tile, "input"});
  ASSERT_TRUE(out) << out.error();
  // The 8x6 tile becomes 32x24 in three planes, 2304 values, and the last one (index 2303) is the
  // untouched 0.5.
  ASSERT_EQ(out->size(), 3u * 32 * 24);
  EXPECT_EQ((*out)[0], 1.0f);
  EXPECT_EQ((*out)[4], 0.0f);
  EXPECT_EQ((*out)[3 * 32 * 24 - 1], 0.5f);

  ModelSession twice = load("x2.onnx");
  std::vector<float> square(3 * 512 * 512, 0.25f);
  auto wrong = run_upscale_model(twice, null_progress_sink(), UpscaleModelInputs{512, 512, square, "input"});
  ASSERT_FALSE(wrong);
  // A factor of 4 would give 2048 for a 512 tile. This model gives 1024, so its output is refused
  // with the shape in the text.
  EXPECT_EQ(wrong.error(), "The photo could not be upscaled.\noutput shape [1, 3, 1024, 1024] for a 512x512 tile");
}

TEST_F(AiEngine, ACardRunThatFailsMovesTheModelToTheProcessor) {
  use_vendor();
  home_.set("QUORLA_AI_CARD_FAIL", std::string("1"));
  // The test card opens an ordinary session through ort::create_session, so this case needs no
  // graphics hardware.
  g_ai_card.set(AiCard{[](const fs::path& model, int level) { return ort::create_session(model, {level}); }});
  ::testing::internal::CaptureStderr();
  ModelSession model = load("u2netp.onnx");
  EXPECT_TRUE(model.on_card);
  EXPECT_TRUE(model.card_fail);
  std::vector<float> pixels(3 * 16 * 16, 0.5f);
  // The forced card failure must not reach the caller: this run still returns its result, and the
  // model leaves the card for good.
  auto first = run_cutout_model(model, null_progress_sink(), CutoutModelInputs{16, pixels, "input"});
  auto second = run_cutout_model(model, null_progress_sink(), CutoutModelInputs{16, pixels, "input"});
  // Read after both runs, so the exact comparison below also shows that the second run wrote no
  // further line.
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->values.front(), 0.5f);
  EXPECT_FALSE(model.on_card);
  EXPECT_EQ(lines,
            "ai: a run on the graphics card failed, using the processor from now on: the graphics card failed "
            "(QUORLA_AI_CARD_FAIL)\n");

  // A card that cannot load the model: one line at load, then the processor.
  g_ai_card.set(AiCard{[](const fs::path&, int) -> Result<ort::Session> { return fail("no adapter"); }});
  ::testing::internal::CaptureStderr();
  ModelSession fallen = load("u2netp.onnx");
  EXPECT_FALSE(fallen.on_card);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ai: the graphics card could not load " + (models() / "u2netp.onnx").string() +
                ", using the processor: Quorla's background remover could not start.\nno adapter\n");

  // AI_CPU, even empty, keeps every model off the card without a line.
  home_.set("QUORLA_AI_CPU", std::string());
  ::testing::internal::CaptureStderr();
  // The card set above still refuses every model, so an attempt to use it would have written a
  // line. Silence shows it was not tried.
  EXPECT_FALSE(load("u2netp.onnx").on_card);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  g_ai_card.reset();
}

TEST_F(AiEngine, ACancelStopsALongRun) {
  use_vendor();
  ModelSession model = load("slow.onnx");
  std::vector<float> pixels(3 * 8 * 8, 0.1f);
  ProgressSink sink = null_progress_sink();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sink.cancel_flag->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  auto out = run_cutout_model(model, sink, CutoutModelInputs{8, pixels, "input"});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Joined before the ASSERT, which may return early, and while `sink`, which the thread holds by
  // reference, still exists.
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Cancelled.");
  // The flag is set about 0.3 seconds in, which leaves the run some 1.2 seconds to notice it and
  // stop.
  EXPECT_LT(seconds, 1.5);
  // Cancelled before the attempt: nothing runs.
  auto early = run_cutout_model(model, sink, CutoutModelInputs{8, pixels, "input"});
  // The flag in `sink` is still set from the first run, which is why this one is refused at once.
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "Cancelled.");
}

}  // namespace
}  // namespace quorla
