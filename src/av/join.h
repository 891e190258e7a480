// Join: 2 to 50 videos one after another in one MP4 beside the first. Alike H.264/AAC files are
// joined by ffmpeg's concat demuxer without re-encoding; anything else is decoded, fitted into the
// first video's frame with black bars, and encoded once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "av/ffmpeg.h"
#include "core/job_context.h"

namespace quorla {

// What must be equal in every input for a stream copy.
struct JoinShape {
  std::string video_codec;
  std::string pix_fmt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t rotation = 0;
  std::int64_t frame_rate_x100 = 0;
  struct Sound {
    std::string codec;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    bool operator==(const Sound&) const = default;
  };
  std::optional<Sound> audio;
  bool operator==(const JoinShape&) const = default;
};
JoinShape join_shape(const MediaInfo& info);

struct JoinInput {
  double duration = 0.04;
  bool has_audio = false;
  bool is_hdr = false;
};
std::vector<JoinInput> collect_join_inputs(const std::vector<ProbedMedia>& inputs);

bool all_in_copy_containers(const std::vector<std::filesystem::path>& paths);
// "file '<path>'\n" per input, single quotes written as '\''.
std::string build_concat_list(const std::vector<ProbedMedia>& inputs);
std::string build_join_graph(const std::vector<JoinInput>& inputs, std::uint32_t width, std::uint32_t height,
                             double frame_rate);

// Messages: "Join needs at least two videos.", "Join takes at most 50 videos.", "<name> has no picture.",
// probe_media's, "These videos could not be joined.\n<detail>".
ConverterResult join_videos(const std::vector<std::filesystem::path>& paths, const JobContext& job);

}  // namespace quorla
