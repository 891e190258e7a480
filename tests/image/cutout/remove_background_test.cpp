// Remove background on a real PNG made by vips, in this process with a tiny model: its timing lines
// in order, the recent cut-out list behind take_cutout_doubt, a photo that cannot be read, and a
// cancel that leaves nothing.
#include <gtest/gtest.h>

#include "image/cutout/remove_background.h"
#include "image/image_test_util.h"
#include "image/onnx/test_models.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class RemoveBackground : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
    make_ai_vendor(home_.root() / "vendor", {{"bgremove/u2netp.onnx", "u2netp.onnx"}});
    home_.set("QUORLA_VENDOR", home_.root() / "vendor");
    home_.unset("QUORLA_BG_TIMING");
    home_.unset("VESKO_BG_TIMING");
    // 64 x 64 black with a white 32 x 32 square in the middle.
    make_fixture("vips black %t/b.v 64 64 && vips draw_rect %t/b.v 255 16 16 32 32 --fill && "
                 "vips colourspace %t/b.v %d/photo.png srgb",
                 dir_, home_.tmp());
  }
  Result<fs::path> run(const fs::path& photo, const JobContext& context = null_job_context()) {
    auto job = new_image_job(photo, context);
    if (!job) return job.take_error();
    return remove_background(*job);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TestHome home_;
  fs::path dir_;
};

TEST_F(RemoveBackground, TimingLinesAndTheDoubtRecord) {
  home_.set("QUORLA_BG_TIMING", std::string());
  ::testing::internal::CaptureStderr();
  auto out = run(dir_ / "photo.png");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, dir_ / "photo (no background).png");
  std::vector<std::string> stages;
  for (std::size_t at = 0; (at = err.find("bg timing: ", at)) != std::string::npos; at += 11) {
    const std::string rest = err.substr(at + 11, err.find('\n', at) - at - 11);
    stages.push_back(rest.substr(0, rest.find_first_of("0123456789")));
  }
  // Two inferences: the subject is small enough for the crop pass.
  EXPECT_EQ(stages, (std::vector<std::string>{"decoded at ", "model ready ", "inference ", "inference ", "refine ",
                                              "doubt ", "cut at ", "encoded at "}))
      << err;
  EXPECT_NE(err.find("bg timing: doubt 0."), std::string::npos) << err;

  // The record is taken once.
  const auto doubt = take_cutout_doubt(dir_ / "./photo (no background).png");
  ASSERT_TRUE(doubt);
  EXPECT_GE(*doubt, 0.0f);
  EXPECT_FALSE(take_cutout_doubt(*out));

  // A second cut-out takes the next free name; a record for the same path is replaced.
  home_.unset("QUORLA_BG_TIMING");
  ::testing::internal::CaptureStderr();
  auto second = run(dir_ / "photo.png");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->filename(), "photo (no background) (2).png");
  record_cutout_doubt(*second, 0.5f);
  EXPECT_EQ(take_cutout_doubt(*second), 0.5f);
  EXPECT_FALSE(take_cutout_doubt(*second));
}

TEST_F(RemoveBackground, FailuresLeaveNothing) {
  write_text(dir_ / "broken.png", "\x89PNG\r\n\x1a\n not really");
  auto broken = run(dir_ / "broken.png");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("This PNG file could not be read.")) << broken.error();
  EXPECT_FALSE(take_cutout_doubt(dir_ / "broken (no background).png"));

  auto cancel = make_cancel_flag();
  JobContext cancelling{{[&](float f) { if (f >= 0.78f) cancel->store(true); }, cancel}, std::nullopt};
  EXPECT_EQ(run(dir_ / "photo.png", cancelling).error(), "Cancelled.");
  EXPECT_EQ(names(), (std::vector<std::string>{"broken.png", "photo.png"}));
  EXPECT_FALSE(job_scratch_left(home_.tmp()));
}

}  // namespace
}  // namespace quorla
