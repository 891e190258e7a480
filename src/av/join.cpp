/*
 * Every input is probed in order, the probed streams are boiled down to comparable shapes, and the
 * result picks one of two ffmpeg plans. Equal shapes in a suitable codec and container go through
 * a temporary list file and a stream copy; everything else goes through a filter graph that brings
 * each input to the same size, rate and sound format before encoding. The first video sets the
 * frame, rate and bitrate of an encoded join. Both plans write to a scratch file, which is placed
 * only after ffmpeg succeeds.
 */
#include "av/join.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "av/cuts.h"
#include "av/tools.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "base/path_text.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFailure = "These videos could not be joined.";
constexpr std::size_t kMaxInputs = 50;

// The picture's own duration wins over the container's, which may be longer because of its sound.
// A missing, NaN or tiny length becomes 0.04, so the graph's trims do not get a zero length.
double input_length(const MediaInfo& info) {
  const MediaStream* video = find_video_stream(info);
  std::optional<double> length = video && video->duration ? video->duration : info.duration;
  return length && *length > 0.04 ? *length : 0.04;
}

bool holds_line_break(const fs::path& path) { return path.native().find_first_of("\r\n") != std::string::npos; }

std::uint64_t join_bitrate(const MediaInfo& info, const MediaStream& video, double frame_rate) {
  double rate = 0;
  if (video.bit_rate) {
    rate = static_cast<double>(*video.bit_rate);
  } else {
    double sound = 0;
    // A track that reports no bitrate is counted as 128,000 so that the subtraction below still
    // allows for it.
    for (const auto* a : list_audio_streams(info)) sound += a->bit_rate ? static_cast<double>(*a->bit_rate) : 128000.0;
    const double container = info.bit_rate ? static_cast<double>(*info.bit_rate) : 0;
    // The container's total is used only if more than 100,000 is left after the sound: 2,628,000
    // with one 128,000 track gives 2,500,000. Otherwise the rate is estimated from the frame:
    // 1920x1080 at 30 gives 4,976,640.
    if (info.bit_rate && container >= sound && container - sound > 100000) rate = container - sound;
    else rate = std::max<double>(video.width, 16) * std::max<double>(video.height, 16) * frame_rate * 0.08;
  }
  // These codecs need fewer bits for the same picture, so their rate is raised: 3,000,000 becomes
  // 4,200,000. The estimate from the frame size is raised too.
  for (std::string_view c : {"vp9", "av1", "hevc"})
    if (video.codec_name == c) rate *= 1.4;
  // Clamping comes after the raise, so a 10,000,000 HEVC source ends at 12,000,000 and not
  // 14,000,000.
  return static_cast<std::uint64_t>(std::clamp(std::trunc(rate), 1000000.0, 12000000.0));
}

}  // namespace

JoinShape join_shape(const MediaInfo& info) {
  JoinShape shape;
  if (const MediaStream* v = find_video_stream(info)) {
    shape.video_codec = v->codec_name;
    shape.pix_fmt = v->pix_fmt;
    shape.width = v->width;
    shape.height = v->height;
    shape.rotation = v->rotation;
    // Hundredths absorb small differences but keep 30000/1001 (2997) apart from 30 (3000). The NaN
    // test and the clamp keep the cast within the integer's range.
    const double rate = std::round(v->frame_rate * 100);
    shape.frame_rate_x100 = std::isnan(rate) ? 0 : static_cast<std::int64_t>(std::clamp(rate, -9e18, 9e18));
  }
  if (auto sounds = list_audio_streams(info); !sounds.empty())
    shape.audio = JoinShape::Sound{sounds.front()->codec_name, sounds.front()->sample_rate, sounds.front()->channels};
  return shape;
}

// Order is kept: position i here is ffmpeg's input number i in the graph.
std::vector<JoinInput> collect_join_inputs(const std::vector<ProbedMedia>& inputs) {
  std::vector<JoinInput> out;
  for (const auto& input : inputs) {
    const MediaStream* v = find_video_stream(input.info);
    out.push_back({input_length(input.info), !list_audio_streams(input.info).empty(), v && is_hdr(*v)});
  }
  return out;
}

bool all_in_copy_containers(const std::vector<fs::path>& paths) {
  return std::all_of(paths.begin(), paths.end(), [](const fs::path& p) {
    const std::string ext = lowercase_extension(p);
    return ext == "mp4" || ext == "m4v" || ext == "mov" || ext == "mkv";
  });
}

std::string build_concat_list(const std::vector<ProbedMedia>& inputs) {
  // Inside single quotes the concat demuxer takes every byte as it is (a backslash too, which is
  // an ordinary file-name character here); only the quote itself is closed, escaped and reopened.
  std::string list;
  for (const auto& input : inputs) {
    list += "file '";
    // The path a'b.mp4 gives the line file 'a'\''b.mp4'.
    for (char c : lossy_utf8(input.path.native())) list += c == '\'' ? std::string("'\\''") : std::string(1, c);
    list += "'\n";
  }
  return list;
}

// The concat filter needs segments that agree in size, pixel shape and sound format, so each input
// gets its own chain ending in [v0][a0], [v1][a1] and so on, and those labels are then listed in
// pairs.
std::string build_join_graph(const std::vector<JoinInput>& inputs, std::uint32_t width, std::uint32_t height,
                             double frame_rate) {
  std::string graph, pairs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const JoinInput& in = inputs[i];
    const std::string length = format_number(in.duration);
    // Tone mapping has to precede the rest of the chain, as join_videos tags the output as bt709.
    const std::string hdr = in.is_hdr ? choose_tonemap_filter("yuv420p") + "," : "";
    graph += fmt::format(
        "[{}:v:0]{}scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2:color=black,"
        "setsar=1,fps={},format=yuv420p,trim=duration={},setpts=PTS-STARTPTS[v{}];",
        i, hdr, width, height, width, height, format_number(frame_rate), length, i);
    // apad adds endless silence and atrim ends it at the picture's length. Short sound is filled,
    // long sound is cut, and later segments stay in step.
    if (in.has_audio)
      graph += fmt::format(
          "[{}:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,asetpts=PTS-STARTPTS,apad,"
          "atrim=duration={}[a{}];",
          i, length, i);
    else
      graph += fmt::format("anullsrc=r=48000:cl=stereo,atrim=duration={}[a{}];", length, i);
    pairs += fmt::format("[v{}][a{}]", i, i);
  }
  return graph + fmt::format("{}concat=n={}:v=1:a=1[v][a]", pairs, inputs.size());
}

ConverterResult join_videos(const std::vector<fs::path>& paths, const JobContext& job) {
  if (paths.size() < 2) return fail("Join needs at least two videos.");
  if (paths.size() > kMaxInputs) return fail("Join takes at most 50 videos.");
  std::vector<ProbedMedia> inputs;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    auto probed = probe_media(paths[k], job);
    if (!probed) return probed.take_error();
    // The dereference of the first input's video stream further down relies on this check.
    if (!find_video_stream(probed->info))
      return fail(fmt::format("{} has no picture.", lossy_utf8(paths[k].filename().native())));
    inputs.push_back(std::move(*probed));
    // Probing fills the first 0.02 of the progress, where the ffmpeg run takes over.
    job.report(static_cast<float>(k + 1) * 0.02f / static_cast<float>(paths.size()));
  }
  const fs::path& first = paths.front();
  const std::string_view suffix = media_output_suffix("Join");
  double total = 0;
  for (const auto& in : collect_join_inputs(inputs)) total += in.duration;

  const JoinShape shape = join_shape(inputs.front().info);
  const bool alike = std::all_of(inputs.begin(), inputs.end(), [&](const auto& in) { return join_shape(in.info) == shape; });
  // A line break in a path would end the list's line and start a directive of its own.
  const bool listable = std::none_of(inputs.begin(), inputs.end(), [](const auto& in) { return holds_line_break(in.path); });
  if (alike && shape.video_codec == "h264" && (shape.pix_fmt == "yuv420p" || shape.pix_fmt == "yuvj420p") &&
      (!shape.audio || shape.audio->codec == "aac") && all_in_copy_containers(paths) && listable) {
    auto list = make_temp_path("txt");
    if (!list) return list.take_error();
    if (auto wrote = write_private_file(*list, build_concat_list(inputs)); !wrote)
      return fail(fmt::format("{}\n{}", kFailure, message_detail(wrote.error())));
    FfmpegArgs plan;
    plan.holds = MediaContent::picture;
    plan.source_holds = MediaContent::none;  // its input is the list; every video was probed
    // Without "-safe 0" the concat demuxer refuses absolute paths.
    plan.input_args = {"-f", "concat", "-safe", "0"};
    plan.output_args = {"-map", "0:v:0", "-map", "0:a:0?", "-c", "copy", "-movflags", "+faststart"};
    plan.muxer = "mp4";
    plan.duration = total;
    auto out = make_tool_scratch(first, "mp4", kFailure, job);
    if (!out) {
      remove_file_quietly(*list);
      return out.take_error();
    }
    auto run = run_ffmpeg_conversion(plan, *list, *out, job, kFailure, 0.02f, 1.0f);
    // Removed before the run's result is looked at, so success and failure both drop the list.
    remove_file_quietly(*list);
    if (!run) return run.take_error();
    return place_tool_output(*out, first, suffix, "mp4", job);
  }

  const MediaStream& video = *find_video_stream(inputs.front().info);
  std::uint32_t w = video.width, h = video.height;
  // ffmpeg turns the picture upright while decoding, so a quarter turn swaps the sides. Adding 180
  // handles negative angles: -90 and 270 both give 90, while 180 gives 0.
  if ((video.rotation % 180 + 180) % 180 == 90) std::swap(w, h);
  // yuv420p halves the colour planes, so both sides must be even: 1081 becomes 1080.
  w = std::max<std::uint32_t>(w & ~1u, 16);
  h = std::max<std::uint32_t>(h & ~1u, 16);
  const double rate = video.frame_rate > 0 && video.frame_rate <= 120 ? video.frame_rate : 30;
  FfmpegArgs plan;
  plan.holds = MediaContent::picture;
  // Starts at 1 because the first video is passed to the run as its main input, which keeps
  // ffmpeg's numbering equal to the graph's.
  for (std::size_t i = 1; i < inputs.size(); ++i) plan.extra_inputs.push_back(ExtraInput{{}, inputs[i].path});
  plan.output_args = {"-filter_complex", build_join_graph(collect_join_inputs(inputs), w, h, rate),
                      "-map", "[v]", "-map", "[a]", "-ac", "2", "-ar", "48000", "-color_primaries", "bt709",
                      "-color_trc", "bt709", "-colorspace", "bt709", "-movflags", "+faststart"};
  plan.video_encode = VideoEncode{join_bitrate(inputs.front().info, video, rate),
                                  static_cast<std::uint32_t>(std::clamp(std::round(4 * rate), 12.0, 600.0)),
                                  static_cast<std::uint64_t>(w) * h};
  plan.aac_outputs = {0};
  plan.aac_bitrate = "192k";
  plan.muxer = "mp4";
  plan.duration = total;
  auto out = make_tool_scratch(first, "mp4", kFailure, job);
  if (!out) return out.take_error();
  if (auto run = run_ffmpeg_conversion(plan, inputs.front().path, *out, job, kFailure, 0.02f, 1.0f); !run)
    return run.take_error();
  return place_tool_output(*out, first, suffix, "mp4", job);
}

}  // namespace quorla
