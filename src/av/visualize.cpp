/*
 * Turns a sound file into an MP4 showing its waveform over a plain colour. Settings are read
 * first, then the input is probed, and its first sound stream and duration drive the rest. The
 * moving styles take one ffmpeg run: a filter graph cuts the sound into narrow slices, tiles them
 * into a sliding strip and lays that over the background. The still style takes two: one draws a
 * PNG, the next loops it as video beside the source's sound. Both graph builders size the wave
 * through the same frame type.
 */
#include "av/visualize.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "av/cuts.h"
#include "av/ffmpeg.h"
#include "av/media_check.h"
#include "av/settings.h"
#include "av/tools.h"
#include "core/output.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

constexpr const char* kVisualizeFailure = "The visualizer video could not be made.";

// The clamp comes before the cast because converting a double outside the target's range is
// undefined; negative values become 0.
std::uint32_t truncated(double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)); }

struct Frame {
  std::uint32_t width;
  std::uint32_t height;
  // A tall frame takes half its width, others 0.4 of their height: 1080x1920 gives 540, 1920x1080
  // gives 432. Clearing the low bit keeps the height even.
  std::uint32_t wave_height() const {
    return truncated(width < height ? 0.5 * width : 0.4 * height) & ~1u;
  }
};

Frame frame_of(std::string_view shape) {
  if (shape == "9:16") return {1080, 1920};
  if (shape == "1:1") return {1080, 1080};
  return {1920, 1080};
}

std::string graph_tail(std::string_view background, const Frame& f) {
  // Expects the wave under the label [w]. The colour source has no end of its own, so shortest=1
  // is what stops the overlay when the wave runs out.
  return fmt::format(";color=c={}:s={}x{}:r=30[bg];[bg][w]overlay=(W-w)/2:(H-h)/2:shortest=1,format=yuv420p[v]",
                     background, f.width, f.height);
}

// Each picture is stamped with the time of its last sample, so the window ends where the sound is.
std::string time_step(std::uint64_t numerator, std::uint64_t denominator) {
  // Picture N is stamped N * numerator / denominator - 1 seconds, and those before 0 are trimmed.
  // At 1/30, picture 30 becomes time 0. The strip spans about two seconds, so the sound of the
  // moment sits near its middle.
  return fmt::format("setpts=N*{}/{}/TB-1/TB,trim=start=0,setpts=PTS-STARTPTS", numerator, denominator);
}

}  // namespace

std::string build_visualizer_graph(std::string_view style, std::uint32_t width, std::uint32_t height,
                                   std::string_view colour, std::string_view background, std::uint32_t rate) {
  const Frame f{width, height};
  // The second of silence added at the end makes up for the second time_step takes off; without it
  // the pictures would stop a second before the sound.
  const std::string head = "[0:a:0]aformat=channel_layouts=mono,apad=pad_dur=1";
  const std::uint32_t h = f.wave_height();
  if (style == "bars") {
    // For a 1920 wide frame the slot is 36, the bar 25 and the offset 5, so 48 slots fill 1728
    // pixels.
    const std::uint32_t slot = truncated(0.9 * width / 48);
    std::uint32_t bar = truncated(0.72 * slot);
    // The bar stays at least 1 pixel wide, since scale reads a width of 0 as "keep the input's".
    // The min below then stops the unsigned subtraction from wrapping when the slot is 0.
    if (bar < 2) bar = 1;
    const std::uint32_t offset = (slot - std::min(bar, slot)) / 2;
    // Samples per bar, about 1/24 s: 2000 at 48000 Hz, 1838 at 44100 Hz. The rounded count also
    // goes to time_step, so rounding does not make the bars drift from the sound.
    auto n = static_cast<std::uint64_t>(std::round(rate / 24.0));
    if (n < 2) n = 1;
    // Each one-pixel column is stretched to a bar, padded to its slot and tiled with 47 of 48
    // kept, so the strip moves on by one bar per picture. The padding is transparent, which lets
    // the background show between bars.
    return fmt::format(
               "{},showwaves=s=1x{}:mode=cline:n={}:scale=sqrt:draw=full:colors={},scale={}:{}:flags=neighbor,"
               "pad={}:{}:{}:0:color=black@0,tile=48x1:overlap=47:init_padding=47:color=black@0,{},fps=30,"
               "format=rgba[w]",
               head, h, n, colour, bar, h, slot, h, offset, time_step(n, rate)) +
           graph_tail(background, f);
  }
  // A slice covers 1/30 s, so 60 of them span two seconds; at 1920 wide each is 28 pixels and the
  // strip 1680.
  const std::uint32_t slice = truncated(0.9 * width / 60);
  return fmt::format("{},showwaves=s={}x{}:mode=cline:rate=30:scale=sqrt:draw=full:colors={},tile=60x1:overlap=59:"
                     "init_padding=59:color=black@0,{},format=rgba[w]",
                     head, slice, h, colour, time_step(1, 30)) +
         graph_tail(background, f);
}

std::string build_waveform_still_graph(std::uint32_t width, std::uint32_t height, std::string_view colour,
                                       std::string_view background) {
  const Frame f{width, height};
  return fmt::format("[0:a:0]aformat=channel_layouts=mono,showwavespic=s={}x{}:scale=sqrt:draw=full:colors={}[w];"
                     "color=c={}:s={}x{}:r=1:d=1[bg];[bg][w]overlay=(W-w)/2:(H-h)/2,format=rgb24[v]",
                     truncated(0.9 * width) & ~1u, f.wave_height(), colour, background, width, height);
}

ConverterResult make_visualizer_video(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto style = read_choice_setting(settings, "style", "wave", {"wave", "bars", "still"});
  if (!style) return style.take_error();
  auto shape = read_choice_setting(settings, "shape", "16:9", {"16:9", "9:16", "1:1"});
  if (!shape) return shape.take_error();
  auto colour = read_colour_setting(settings, "color", "#ff7a45");
  if (!colour) return colour.take_error();
  auto background = read_colour_setting(settings, "background", "#101014");
  if (!background) return background.take_error();
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  const auto sounds = list_audio_streams(info);
  if (sounds.empty()) return fail("This file has no sound.");
  if (!info.duration || !(*info.duration > 0))
    return refusal_or_check(fail("The length of this file could not be read."), *probed, job);
  const MediaStream& sound = *sounds.front();
  const double duration = *info.duration;
  const std::uint32_t rate = sound.sample_rate ? sound.sample_rate : 48000;
  // Multiples of 11025 such as 22050 or 88200 go to 44100, the rest to 48000. An unknown rate of 0
  // would pass the remainder test, hence the first check.
  const bool cd_family = sound.sample_rate != 0 && sound.sample_rate % 11025 == 0;
  const Frame frame = frame_of(*shape);

  FfmpegArgs plan;
  plan.holds = MediaContent::picture;
  plan.source_holds = MediaContent::sound;
  plan.duration = duration;
  plan.output_args = {"-ar", cd_family ? "44100" : "48000"};
  if (sound.channels > 2) plan.output_args.insert(plan.output_args.end(), {"-ac", "2"});
  plan.aac_outputs = {0};
  plan.aac_bitrate = "192k";
  plan.muxer = "mp4";
  auto out = make_tool_scratch(source, "mp4", kVisualizeFailure, job);
  if (!out) return out.take_error();

  if (*style != "still") {
    plan.output_args.insert(plan.output_args.end(),
                            {"-filter_complex",
                             build_visualizer_graph(*style, frame.width, frame.height, *colour, *background, rate),
                             "-map", "[v]", "-map", fmt::format("0:{}", sound.index), "-t", format_number(duration),
                             "-movflags", "+faststart"});
    plan.video_encode = VideoEncode{6000000, 120};
    if (auto run = run_ffmpeg_conversion(plan, probed->path, *out, job, kVisualizeFailure, 0.0f, 1.0f); !run)
      return run.take_error();
    return place_tool_output(*out, source, media_output_suffix("Visualize"), "mp4", job);
  }

  // The picture lies in the private temp folder, made ours (0600) before ffmpeg writes over it.
  auto picture = make_temp_path("png");
  if (!picture) return picture.take_error();
  if (auto made = write_private_file(*picture, ""); !made) return made.take_error();
  // Drawing takes the first 0.3 of the progress, encoding the rest. From here on each way out must
  // remove the picture.
  auto drawn = run_ffmpeg({"-y", "-i", probed->path.string(), "-filter_complex",
                           build_waveform_still_graph(frame.width, frame.height, *colour, *background), "-map", "[v]",
                           "-frames:v", "1", "-update", "1", "-f", "image2", picture->string()},
                          "error", duration, 0.0f, 0.3f, job);
  if (!drawn) {
    remove_file_quietly(*picture);
    return drawn.take_error();
  }
  std::error_code ec;
  if (drawn->exit_code != 0 || !fs::is_regular_file(*picture, ec)) {
    remove_file_quietly(*picture);
    return fail(fmt::format("{}\n{}", kVisualizeFailure, stderr_tail(*drawn)));
  }
  // The looped picture never ends by itself; -t and -shortest below end the video. The source
  // becomes input 1, so the sound is mapped from there.
  plan.input_args = {"-loop", "1", "-framerate", "10"};
  plan.source_holds = MediaContent::none;  // its input is the picture drawn above
  plan.extra_inputs = {ExtraInput{{}, probed->path}};
  plan.output_args.insert(plan.output_args.end(),
                          {"-map", "0:v", "-map", fmt::format("1:{}", sound.index), "-t", format_number(duration),
                           "-shortest", "-pix_fmt", "yuv420p", "-r", "10", "-movflags", "+faststart"});
  plan.video_encode = VideoEncode{800000, 100};
  auto run = run_ffmpeg_conversion(plan, *picture, *out, job, kVisualizeFailure, 0.3f, 1.0f);
  // Removed before the result is looked at, so success and failure both leave no picture behind.
  remove_file_quietly(*picture);
  if (!run) return run.take_error();
  return place_tool_output(*out, source, media_output_suffix("Visualize"), "mp4", job);
}

}  // namespace quorla
