// The eraser's model choice, files and slots.
#include "image/ai/erase_models.h"

#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/env.h"
#include "core/vendor.h"

namespace quorla {

namespace {
// Shown in three cases: no converter folder, no model file at the expected path, and as the first
// message handed to load_model_session.
constexpr const char* kEraserMissing = "Quorla's eraser is missing. Reinstall Quorla.";
constexpr const char* kEraserStart = "Quorla's eraser could not start.";
}  // namespace

std::string_view erase_model_name(EraseModel model) { return model == EraseModel::lama ? "Lama" : "Migan"; }

std::optional<std::filesystem::path> eraser_model_path(EraseModel model) {
  const auto vendor = vendor_dir();
  if (!vendor) return std::nullopt;
  return *vendor / "inpaint" / (model == EraseModel::lama ? "lama_fp32.onnx" : "migan_pipeline_v2.onnx");
}

// The file check uses the error_code overload, so a folder that cannot be read counts as "no file"
// and gives MI-GAN instead of an exception. Another spelling such as "LAMA" also gives MI-GAN.
EraseModel erase_model_choice() {
  const auto chosen = env_override("ERASE_MODEL");
  if (!chosen || *chosen != "lama") return EraseModel::migan;
  const auto path = eraser_model_path(EraseModel::lama);
  std::error_code ec;
  return path && std::filesystem::is_regular_file(*path, ec) ? EraseModel::lama : EraseModel::migan;
}

Result<ModelSession> load_eraser_model(EraseModel model) {
  const auto path = eraser_model_path(model);
  if (!path) return fail(kEraserMissing);
  std::error_code ec;
  // Checked ahead of the load so that the message can name the path that was looked at.
  if (!std::filesystem::is_regular_file(*path, ec)) return fail(fmt::format("{}\nnot found: {}", kEraserMissing, path_text(*path)));
  return load_model_session(*path, kEraserMissing, kEraserStart, 2);
}

ModelSlot<ModelSession>& eraser_model_slot(EraseModel model) {
  // Function-local statics: both slots are made at the first call and live until the process ends,
  // so a returned reference stays valid.
  static ModelSlot<ModelSession> migan, lama;
  return model == EraseModel::lama ? lama : migan;
}

}  // namespace quorla
