#include "av/frames.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include <fmt/format.h>

#include "av/ffmpeg.h"
#include "av/time_lists.h"
#include "core/output.h"
#include "core/vendor.h"

namespace quorla {
namespace fs = std::filesystem;

KeyframeScan parse_packet_lines(std::string_view text, double base) {
  KeyframeScan scan;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "pts_time,dts_time,flags": a packet without a presentation time (B-frame AVI) has its decoding time.
    auto c1 = line.find(',');
    if (c1 == std::string_view::npos) continue;
    auto c2 = line.find(',', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    auto t = parse_decimal(trim_unicode_space(line.substr(0, c1)));
    if (!t || !std::isfinite(*t)) t = parse_decimal(trim_unicode_space(line.substr(c1 + 1, c2 - c1 - 1)));
    if (!t || !std::isfinite(*t)) continue;
    std::string_view flags = line.substr(c2 + 1);
    flags = flags.substr(0, flags.find(','));
    scan.frame_times.push_back(*t - base);
    if (flags.find('K') != std::string_view::npos) scan.keyframe_times.push_back(*t - base);
  }
  sort_f64_slice(scan.frame_times);
  sort_f64_slice(scan.keyframe_times);
  return scan;
}

Result<KeyframeScan> scan_keyframe_times(const fs::path& input, const MediaInfo& info, const ProgressSink& sink) {
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture.");
  auto ffprobe = ffprobe_path();
  if (!ffprobe) return ffprobe.take_error();
  auto run = run_converter_process(*ffprobe,
                                   {"-v", "error", "-select_streams", std::to_string(v->index), "-show_entries",
                                    "packet=pts_time,dts_time,flags", "-of", "csv=p=0", input.string()},
                                   sink.cancel_flag, heartbeat_lines(sink));
  if (!run) return run.take_error();
  if (!run->exit_code || *run->exit_code != 0) return fail(fmt::format("This video could not be read.\n{}", stderr_tail(*run)));
  return parse_packet_lines(run->stdout_text, info.start_time + video_start_delay(info));
}

Status grab_video_frame(const fs::path& input, const MediaInfo& info, double time, const fs::path& output,
                        std::optional<std::string_view> filter, bool jpeg, const ProgressSink& sink) {
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture.");
  const double seek = std::max(time + video_start_delay(info) - 0.0005, 0.0);
  std::string chain;
  auto add = [&](std::string_view part) {
    if (!chain.empty()) chain += ',';
    chain += part;
  };
  if (is_hdr(*v)) add(tonemap_filter_for(*v, jpeg ? "yuv420p" : "rgb24"));
  if (filter) add(*filter);
  if (jpeg) add("format=yuvj420p");
  std::vector<std::string> args = {"-ss", format_number(seek), "-i", input.string(), "-map", fmt::format("0:{}", v->index),
                                   "-frames:v", "1", "-an", "-sn", "-dn"};
  if (!chain.empty()) {
    args.push_back("-vf");
    args.push_back(chain);
  }
  if (jpeg) args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "3"});
  else args.insert(args.end(), {"-c:v", "png"});
  args.insert(args.end(), {"-update", "1", "-f", "image2", output.string()});
  remove_file_quietly(output);
  auto run = run_ffmpeg(args, "error", std::nullopt, 0, 0, sink);
  if (!run) {
    remove_file_quietly(output);
    return run.take_error();
  }
  struct stat st {};
  if (run->exit_code && *run->exit_code == 0 && ::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  remove_file_quietly(output);
  return fail(fmt::format("This frame could not be read.\n{}", stderr_tail(*run)));
}

}  // namespace quorla
