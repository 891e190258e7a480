// The background remover's models over the real runtime with tiny stand-in models: the choice of
// file, one inference (squeezed to the model's side, a smaller output resampled, the logistic
// output), and the pipeline's failure, cancel and alpha. Each case runs in a process of its own
// (the vendor folder and the model slot are filled once per process).
#include <gtest/gtest.h>

#include <cmath>

#include "image/cutout/model.h"
#include "image/cutout/pipeline.h"
#include "image/onnx/test_models.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class CutoutModels : public ::testing::Test {
 protected:
  void use_vendor(const std::vector<std::pair<std::string, std::string>>& models) {
    vendor_ = home_.root() / "vendor";
    make_ai_vendor(vendor_, models);
    fs::create_directories(vendor_ / "bgremove");
    home_.set("QUORLA_VENDOR", vendor_);
    home_.unset("QUORLA_BG_MODEL");
    home_.unset("VESKO_BG_MODEL");
  }
  std::string chosen() {
    auto c = find_cutout_model();
    return c ? c->model->file + std::string(" ") + c->path.filename().string() : c.error();
  }

  TestHome home_;
  fs::path vendor_;
};

// A photo whose left `white` columns are white and the rest black.
PixelImage half_white(std::uint64_t w, std::uint64_t h, std::uint64_t white) {
  PixelImage p = new_pixel_image(w, h, 3, false);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < white; ++x)
      for (int c = 0; c < 3; ++c) p.pixels[(y * w + x) * 3 + c] = 255;
  return p;
}

TEST_F(CutoutModels, ChoiceOfFile) {
  use_vendor({{"bgremove/u2netp.onnx", "u2netp.onnx"}});
  EXPECT_EQ(chosen(), "u2netp.onnx u2netp.onnx");
  fs::create_directories(vendor_ / "bgremove" / "BEN2_Base.onnx");  // a folder is not a model file
  EXPECT_EQ(chosen(), "u2netp.onnx u2netp.onnx");
  fs::remove(vendor_ / "bgremove" / "BEN2_Base.onnx");
  fs::copy_file(tiny_models() / "u2netp.onnx", vendor_ / "bgremove" / "BEN2_Base.onnx");
  EXPECT_EQ(chosen(), "BEN2_Base.onnx BEN2_Base.onnx");
  fs::copy_file(tiny_models() / "u2netp.onnx", vendor_ / "bgremove" / "u2net.onnx");
  home_.set("QUORLA_BG_MODEL", std::string("u2net.onnx"));
  EXPECT_EQ(chosen(), "u2net.onnx u2net.onnx");
  const std::string none = "Quorla's background remover is missing. Reinstall Quorla.\nno model in " +
                           (vendor_ / "bgremove").string();
  home_.set("QUORLA_BG_MODEL", std::string("U2NET.ONNX"));
  EXPECT_EQ(chosen(), none);
  home_.set("QUORLA_BG_MODEL", std::string("other.onnx"));
  EXPECT_EQ(chosen(), none);
}

TEST_F(CutoutModels, InferenceSqueezesAndResamples) {
  // A 1024 model whose mask comes out at 512.
  use_vendor({{"bgremove/BEN2_Base.onnx", "halfside.onnx"}});
  auto model = cutout_model_slot().acquire(load_cutout_model);
  ASSERT_TRUE(model) << model.error();
  ASSERT_EQ((*model)->model->side, 1024u);
  // 4000 x 1000, its left quarter white: stretched to the square, the left quarter of the mask.
  const PixelImage photo = half_white(4000, 1000, 1000);
  auto mask = infer_cutout_mask(**model, cutout_rgb_copy(photo), 4000, 1000, null_progress_sink());
  ASSERT_TRUE(mask) << mask.error();
  ASSERT_EQ(mask->size(), 1024u * 1024u);
  EXPECT_NEAR((*mask)[500 * 1024 + 100], 1.0f, 1e-5);
  EXPECT_NEAR((*mask)[500 * 1024 + 600], 0.0f, 1e-5);
  EXPECT_NEAR((*mask)[10 * 1024 + 250], 1.0f, 1e-5);
  // A flat photo gives a flat output, which becomes 0 everywhere.
  auto flat = infer_cutout_mask(**model, cutout_rgb_copy(half_white(30, 20, 30)), 30, 20, null_progress_sink());
  ASSERT_TRUE(flat);
  EXPECT_EQ(*std::max_element(flat->begin(), flat->end()), 0.0f);
}

TEST_F(CutoutModels, LogisticOutput) {
  use_vendor({{"bgremove/BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx", "u2netp.onnx"}});
  auto model = cutout_model_slot().acquire(load_cutout_model);
  ASSERT_TRUE(model) << model.error();
  auto mask = infer_cutout_mask(**model, cutout_rgb_copy(half_white(8, 8, 8)), 8, 8, null_progress_sink());
  ASSERT_TRUE(mask) << mask.error();
  // White through the ImageNet normalisation, averaged over the channels, then the logistic.
  const double mean = ((1 - 0.485) / 0.229 + (1 - 0.456) / 0.224 + (1 - 0.406) / 0.225) / 3;
  EXPECT_NEAR((*mask)[0], 1.0 / (1.0 + std::exp(-mean)), 1e-5);
}

TEST_F(CutoutModels, PipelineKeepsItsFailureAndStopsOnCancel) {
  use_vendor({});
  const PixelImage photo = half_white(64, 64, 32);
  const std::string none = "Quorla's background remover is missing. Reinstall Quorla.\nno model in " +
                           (vendor_ / "bgremove").string();
  EXPECT_EQ(run_cutout_pipeline(photo, null_progress_sink()).error(), none);
  // The file put back does not help until the program starts again.
  fs::copy_file(tiny_models() / "u2netp.onnx", vendor_ / "bgremove" / "u2netp.onnx");
  EXPECT_EQ(run_cutout_pipeline(photo, null_progress_sink()).error(), none);
}

TEST_F(CutoutModels, PipelineAlphaIsTheMatte) {
  use_vendor({{"bgremove/u2netp.onnx", "u2netp.onnx"}});
  // RGBA whose own alpha is 0 everywhere: a white square on black.
  PixelImage photo = new_pixel_image(64, 64, 4, false);
  for (std::uint64_t y = 16; y < 48; ++y)
    for (std::uint64_t x = 16; x < 48; ++x)
      for (int c = 0; c < 3; ++c) photo.pixels[(y * 64 + x) * 4 + c] = 255;
  photo.meta_block = "<root/>";
  std::vector<float> progress;
  ProgressSink sink{[&](float f) { progress.push_back(f); }, make_cancel_flag()};
  auto out = run_cutout_pipeline(photo, sink);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(progress, (std::vector<float>{0.55f, 0.7f, 0.78f, 0.86f, 0.94f}));
  ASSERT_EQ(out->image.bands, 4u);
  EXPECT_EQ(out->image.meta_block, photo.meta_block);
  auto px = [&](std::uint64_t x, std::uint64_t y, int c) { return out->image.pixels[(y * 64 + x) * 4 + c]; };
  EXPECT_GE(px(32, 32, 3), 250);
  EXPECT_EQ(px(32, 32, 0), 255);
  EXPECT_EQ(px(0, 0, 3), 0);
  EXPECT_GE(out->doubt, 0.0f);

  // A cancel during the refinement stops at the next colour channel.
  auto cancel = make_cancel_flag();
  ProgressSink cancelling{[&](float f) { if (f >= 0.7f) cancel->store(true); }, cancel};
  EXPECT_EQ(run_cutout_pipeline(photo, cancelling).error(), "Cancelled.");
}

}  // namespace
}  // namespace quorla
