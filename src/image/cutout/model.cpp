// The model table, the choice of file, the loader and one inference.
#include "image/cutout/model.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/env.h"
#include "core/vendor.h"
#include "image/cutout/float_planes.h"
#include "image/onnx/run.h"
#include "image/pixels/cutouts.h"
#include "image/pixels/planes.h"

namespace quorla {
namespace {

// Picks a model file, loads it and runs it on one picture. The table row chosen at search time
// travels with the loaded session, and inference reads its side, mean, std and output kind from
// there, so preparation and normalisation match the file that was loaded. The slot is shared by
// the whole process.
constexpr std::array<float, 3> kImageNetMean{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kImageNetStd{0.229f, 0.224f, 0.225f};

// The order matters: the first row whose file exists wins. Pointers to these rows are kept in the
// chosen and loaded models, so the table must have static storage.
constexpr CutoutModel kModels[] = {
    {"BEN2_Base.onnx", 1024, {0, 0, 0}, {1, 1, 1}, true},
    {"isnet-general-use.onnx", 1024, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, true},
    {"BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx", 1024, kImageNetMean, kImageNetStd, false},
    {"u2net.onnx", 320, kImageNetMean, kImageNetStd, true},
    {"u2netp.onnx", 320, kImageNetMean, kImageNetStd, true},
};

}  // namespace

std::span<const CutoutModel> cutout_models() { return kModels; }

// A BG_MODEL name that matches no row skips them all and ends in the same failure as an absent
// file.
Result<ChosenCutoutModel> find_cutout_model() {
  const auto vendor = vendor_dir();
  if (!vendor) return fail(kCutoutMissing);
  const std::filesystem::path folder = *vendor / "bgremove";
  const std::optional<std::string> only = env_override("BG_MODEL");
  for (const CutoutModel& row : kModels) {
    if (only && *only != row.file) continue;
    std::filesystem::path path = folder / row.file;
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined counts as absent and
    // the search goes on.
    if (std::filesystem::is_regular_file(path, ec)) return ChosenCutoutModel{&row, std::move(path)};
  }
  return fail(fmt::format("{}\nno model in {}", kCutoutMissing, path_text(folder)));
}

Result<LoadedCutoutModel> load_cutout_model() {
  auto chosen = find_cutout_model();
  if (!chosen) return chosen.take_error();
  auto session = load_model_session(chosen->path, kCutoutMissing, kCutoutStart, 3);
  if (!session) return session.take_error();
  if (session->session.input_names().empty()) return fail(fmt::format("{}\nthe model has no input", kCutoutStart));
  // The name is copied out before the session is moved into the result.
  std::string input = session->session.input_names().front();
  return LoadedCutoutModel{std::move(*session), std::move(input), chosen->model};
}

ModelSlot<LoadedCutoutModel>& cutout_model_slot() {
  static ModelSlot<LoadedCutoutModel> slot;
  return slot;
}

void normalise_cutout_output(std::span<float> values, bool min_max_output) {
  if (!min_max_output) {
    for (float& v : values) v = 1.0f / (1.0f + std::exp(-v));
    return;
  }
  // With no usable value, because the span is empty or all NaN, hi stays below lo, the range is
  // negative and the values are set to 0. Otherwise raw values from -2 to 6 map 2 to (2 + 2) / 8 =
  // 0.5, while a NaN stays NaN.
  float hi = std::numeric_limits<float>::lowest(), lo = std::numeric_limits<float>::max();
  for (float v : values) {
    if (std::isnan(v)) continue;
    hi = std::max(hi, v);
    lo = std::min(lo, v);
  }
  const float range = hi - lo;
  if (range > 0.000001f) {
    const float scale = 1.0f / range;
    for (float& v : values) v = (v - lo) * scale;
  } else {
    for (float& v : values) v = 0.0f;
  }
}

Result<std::vector<float>> infer_cutout_mask(LoadedCutoutModel& model, std::span<const std::uint8_t> rgb,
                                             std::uint64_t width, std::uint64_t height, const ProgressSink& sink) {
  const CutoutModel& row = *model.model;
  const std::uint64_t s = row.side;
  const std::size_t area = s * s;
  std::vector<float> tensor(3 * area);
  {
    const auto square = resize_rgb_bytes(rgb, width, height, s, s, 3);
    // Interleaved RGB becomes three consecutive planes. With the ImageNet constants a red byte of
    // 255 becomes (1 - 0.485) / 0.229, about 2.25. Both sides are scaled to s, so the aspect ratio
    // is not kept.
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t p = 0; p < area; ++p) tensor[c * area + p] = (square[3 * p + c] / 255.0f - row.mean[c]) / row.std[c];
  }
  const auto started = std::chrono::steady_clock::now();
  auto output = run_cutout_model(model.session, sink, CutoutModelInputs{s, tensor, model.input_name});
  if (!output) return output.take_error();
  log_cutout_line(elapsed_since("inference", started));
  normalise_cutout_output(output->values, row.min_max_output);
  // The output's own size may differ from the model's side; callers still get s x s values.
  if (output->width == s && output->height == s) return std::move(output->values);
  return resize_rgb_pixels(output->values, output->width, output->height, s, s, 1);
}

}  // namespace quorla
