// The image family's answer to a tool window's query: which input, which editor folder, then the
// kind ("probe", "proxy", "estimate", "metadata", "detect", "erase", "original").
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/progress.h"

namespace quorla {

// `editor_folder` empty (or none) fails every query with "Could not use the editor folder.\n...".
Result<nlohmann::json> answer_image_query(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                          const nlohmann::json& arguments, const std::filesystem::path& editor_folder,
                                          const ProgressSink& sink);

// "index": absent or null 0; a non-negative JSON integer; else "The file number is not readable.".
Result<std::uint64_t> read_query_index(const nlohmann::json& arguments);
// "max": absent or null 2048; a number clamped to 64..8192 and truncated; else "The proxy size is
// not a number.".
Result<std::uint32_t> read_proxy_side(const nlohmann::json& arguments);

}  // namespace quorla
