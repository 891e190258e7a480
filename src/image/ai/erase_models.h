// The eraser's two inpainting models: the choice between them (ERASE_MODEL), their files in the
// converter folder, and one slot each, so both may be loaded at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "image/onnx/slots.h"

namespace quorla {

enum class EraseModel : std::uint8_t { migan = 0, lama = 1 };

std::string_view erase_model_name(EraseModel model);  // "Migan", "Lama"
// MI-GAN unless ERASE_MODEL is exactly "lama" and the LaMa file exists.
EraseModel erase_model_choice();
// "<vendor>/inpaint/<file>"; none without a converter folder.
std::optional<std::filesystem::path> eraser_model_path(EraseModel model);
Result<ModelSession> load_eraser_model(EraseModel model);
ModelSlot<ModelSession>& eraser_model_slot(EraseModel model);

}  // namespace quorla
