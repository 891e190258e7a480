// Compress with settings: a smaller copy of an audio file (a lower bitrate in its own format, or
// FLAC for lossless sound) or of a video (always re-encoded in its own container, the picture size
// capped; a target size sets the bitrate and may take a second, corrective encode).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "av/media_info.h"
#include "core/job_context.h"

namespace quorla {

// The target in bytes from "target" {"mode": none|size|percent, "value"}, or none. Messages: the
// choice reader's for mode, "The setting value must be a number.".
Result<std::optional<std::uint64_t>> read_compress_target(const nlohmann::json& settings, std::uint64_t input_size);

// The bytes of the cover picture (0 without one, or when it cannot be measured).
std::uint64_t measure_cover_art_bytes(const std::filesystem::path& path, const MediaInfo& info,
                                      const JobContext& job);

bool is_lossless_audio_codec(std::string_view codec);

ConverterResult compress_audio(const std::filesystem::path& source, const nlohmann::json& settings,
                               const JobContext& job);
ConverterResult compress_video(const std::filesystem::path& source, const nlohmann::json& settings,
                               const JobContext& job);

}  // namespace quorla
