// The file details of the metadata window ("metadata" query) and the pieces the tag editor shares
// with them: which audio files go through the tag library, and ffprobe's tags, stream tags and
// chapter count of a file. Runs on the calling query or job thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "av/media_info.h"
#include "core/progress.h"

namespace quorla {

// The answer {"groups":[{"name","fields":[{"key","label","value","editable","removable"}]}]}.
// Messages: probe_media's, "The tags in this file could not be read.\n<detail>", read_ffprobe_details'.
Result<nlohmann::json> read_media_details(const std::filesystem::path& path, const ProgressSink& sink);

// ffprobe with -show_chapters. "This file could not be read.\n<tail or parser message>", the runner's.
Result<FfprobeDetails> read_ffprobe_details(const std::filesystem::path& path, const CancelFlag& cancel);

// An audio file by its name that the tag library reads whole (WMA included: its cover survives there).
bool can_read_audio_tags(const std::filesystem::path& path);

nlohmann::json make_detail_field(std::string_view key, std::string_view label, std::string_view value, bool editable,
                                 bool removable);

// "4:07", "1:02:03" from seconds (rounded, halves away from zero).
std::string format_media_length(double seconds);

}  // namespace quorla
