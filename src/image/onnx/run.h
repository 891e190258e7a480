// One model run: the caller's buffers as input tensors, a watcher that stops the run within 25 ms
// of a cancel, output 0 checked against what the model kind must give and copied out. The four
// kinds (the eraser's two models, the enlarger, the background remover) share the frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/onnx/session.h"

namespace quorla {

template <class T>
struct EraseModelInputs {
  std::span<const T> image;  // 3 x 512 x 512, planar
  std::span<const T> mask;   // 512 x 512
  std::uint64_t pixel_count = 262144;
};

struct UpscaleModelInputs {
  std::uint64_t tile_height = 0, tile_width = 0;
  std::span<const float> pixels;  // 3 x h x w, planar, 0..1
  std::string input_name;
};

struct CutoutModelInputs {
  std::uint64_t side = 0;
  std::span<const float> pixels;  // 3 x s x s, planar
  std::string input_name;
};

struct CutoutModelOutput {
  std::uint64_t height = 0, width = 0;
  std::vector<float> values;  // height x width, row by row
};

// Each with the card fallback; the caller holds the model's slot lock.
Result<std::vector<float>> run_lama_model(ModelSession& model, const ProgressSink& sink,
                                          const EraseModelInputs<float>& inputs);
Result<std::vector<std::uint8_t>> run_migan_model(ModelSession& model, const ProgressSink& sink,
                                                  const EraseModelInputs<std::uint8_t>& inputs);
Result<std::vector<float>> run_upscale_model(ModelSession& model, const ProgressSink& sink,
                                             const UpscaleModelInputs& inputs);
Result<CutoutModelOutput> run_cutout_model(ModelSession& model, const ProgressSink& sink, const CutoutModelInputs& inputs);

// "[1, 3, 2048, 2048]".
std::string format_dims(std::span<const std::int64_t> dims);

}  // namespace quorla
