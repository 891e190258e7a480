// The video tools: Trim (keep, cut out, split into parts), Edit (crop, speed, sound off), Frames
// and Mute. Each reads its settings, probes the input, runs ffmpeg and places its result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "av/ffmpeg.h"
#include "av/video_args.h"
#include "core/job_context.h"

namespace quorla {

using Segment = std::pair<double, double>;

ConverterResult trim_video(const std::filesystem::path& source, const nlohmann::json& settings, const JobContext& job);
ConverterResult edit_video(const std::filesystem::path& source, const nlohmann::json& settings, const JobContext& job);
ConverterResult save_video_frames(const std::filesystem::path& source, const nlohmann::json& settings,
                                  const JobContext& job);
ConverterResult mute_video(const std::filesystem::path& source, const JobContext& job);
// The stream copy without sound that Mute and a sound-only Edit write.
ConverterResult mute_video_copy(const std::filesystem::path& source, const std::filesystem::path& input,
                                std::optional<double> duration, std::string_view label, std::string_view extension,
                                std::string_view suffix, const JobContext& job);

// The kept segments cut at the split points (each piece at least 0.1 s).
std::vector<Segment> trim_pieces(const std::vector<Segment>& segments, const std::vector<double>& points);
// The finite points within 0.1..length - 0.1, ascending, none closer than 0.1 s to the one before.
std::vector<double> sanitize_split_points(std::vector<double> points, double length);
// The last entry at or before t (1 ms of slack), else the first (not below 0); 0 for an empty list.
double snap_to_frame_start(double t, const std::vector<double>& sorted);
// "1m05.30s".
std::string format_seconds_2dp(double seconds);

}  // namespace quorla
