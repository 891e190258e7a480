// Carrying a video's chapters and text subtitles over a cut or a speed change: they are read with
// ffprobe and ffmpeg, moved onto the output's timeline, written to private scratch files and added
// to the run as further inputs. The caller deletes the returned files after its run.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "av/ffmpeg.h"
#include "av/media_info.h"

namespace quorla {

// `segments` are the kept stretches on the video's timeline, joined in order; `copy` is set when the
// run copies the streams from a keyframe. On failure every scratch file made here is gone already.
Result<std::vector<std::filesystem::path>> carry_chapters_and_subtitles(
    FfmpegArgs& plan, const std::filesystem::path& source, const MediaInfo& info, std::string_view muxer,
    const std::vector<std::pair<double, double>>& segments, double speed, bool copy, const ProgressSink& sink);

// Writes `text` to a new private file (0600, never over an existing one).
Status write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace quorla
