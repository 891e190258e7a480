// The media queries of the tool pages: "probe", "proxy", "frame", "filmstrip", "peaks", "loudness"
// and "metadata". Each runs on a query thread of its own; answers that cost a helper run are stored
// in the tool window's cache folder and served from there while the source file is unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "av/media_info.h"
#include "core/progress.h"

namespace quorla {

// The family's query handler, as the tool windows hold it.
Result<nlohmann::json> query_media_shim(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                        const nlohmann::json& settings,
                                        const std::optional<std::filesystem::path>& cache_folder,
                                        const CancelFlag& cancel);

// Picks the input by the setting "index" and answers the kind. Messages: "The query is not valid.",
// "The setting index must be a number.", "There is no such file.", "Unknown query <kind>.".
Result<nlohmann::json> query_media(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                   const nlohmann::json& settings,
                                   const std::optional<std::filesystem::path>& cache_folder, const ProgressSink& sink);

// "<kind>-<index>-<16 hex digits>": FNV-1a of the kind, index, path, settings and the file's size and time.
std::string query_cache_name(std::string_view kind, std::uint64_t index, const std::filesystem::path& path,
                             const nlohmann::json& settings);

// Whether the web view plays the file as it is.
bool is_playable_in_view(const std::filesystem::path& path, const MediaInfo& info);

// The "probe" answer.
Result<nlohmann::json> probe_media_query(const std::filesystem::path& path, const ProgressSink& sink);

// One number per value; a value that is not finite is null.
nlohmann::json floats_to_json(const std::vector<double>& values);

}  // namespace quorla
