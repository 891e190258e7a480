// The AI tools' entries that the image queries reach: the eraser window's "erase" steps and the
// "original" preview behind a cut-out.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/progress.h"

namespace quorla {

Result<nlohmann::json> eraser_session_query(const std::filesystem::path& input, std::uint64_t index,
                                            const nlohmann::json& arguments, const std::filesystem::path& editor_folder,
                                            const ProgressSink& sink);

Result<nlohmann::json> proxy_of_original(const std::filesystem::path& cutout, std::uint32_t longest_side,
                                         const std::filesystem::path& editor_folder, const ProgressSink& sink);

}  // namespace quorla
