// The "metadata" query (file rows, then the photo's own fields) and the "detect" query (faces or
// words found on a 2048 preview, answered in the pixels of the picture as shown).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/progress.h"

namespace quorla {

Result<nlohmann::json> answer_metadata_query(const std::filesystem::path& source, const ProgressSink& sink);

Result<nlohmann::json> answer_detect_query(const std::filesystem::path& source, std::uint64_t index,
                                           const nlohmann::json& arguments, const std::filesystem::path& editor_folder,
                                           const ProgressSink& sink);

// "5 KB" below 1 MiB (KiB rounded up), else "3.3 MB" (one decimal).
std::string file_size_text(std::uint64_t bytes);

}  // namespace quorla
