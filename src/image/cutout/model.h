// The background remover's models: the table of the five published segmentation models it knows,
// the choice of the file in the vendor folder's "bgremove" (BG_MODEL narrows it to one name), the
// once-loaded model in its slot, and one inference from RGB pixels of any size to a square mask of
// the model's side with values from 0 to 1.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/onnx/session.h"
#include "image/onnx/slots.h"

namespace quorla {

inline constexpr const char* kCutoutMissing = "Quorla's background remover is missing. Reinstall Quorla.";
inline constexpr const char* kCutoutStart = "Quorla's background remover could not start.";

struct CutoutModel {
  const char* file;
  std::uint64_t side;
  std::array<float, 3> mean;
  std::array<float, 3> std;
  bool min_max_output;  // false: the logistic function
};

// In search order.
std::span<const CutoutModel> cutout_models();

struct ChosenCutoutModel {
  const CutoutModel* model = nullptr;
  std::filesystem::path path;
};
Result<ChosenCutoutModel> find_cutout_model();

struct LoadedCutoutModel {
  ModelSession session;
  std::string input_name;
  const CutoutModel* model = nullptr;
};
// Runs only inside the slot below.
Result<LoadedCutoutModel> load_cutout_model();
ModelSlot<LoadedCutoutModel>& cutout_model_slot();

// `rgb` holds width x height x 3 bytes; the result side x side values. The caller holds the
// model's lock.
Result<std::vector<float>> infer_cutout_mask(LoadedCutoutModel& model, std::span<const std::uint8_t> rgb,
                                             std::uint64_t width, std::uint64_t height, const ProgressSink& sink);

// Step 6 of an inference: the model's raw output stretched by its range, or through the logistic
// function.
void normalise_cutout_output(std::span<float> values, bool min_max_output);

}  // namespace quorla
