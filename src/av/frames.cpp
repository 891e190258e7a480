/*
 * Asks ffprobe for the packet times of a video's picture stream and ffmpeg for one decoded
 * picture. Both functions look the stream up first and fail when there is none. They share a
 * timeline on which the first picture is at 0: the scan subtracts the picture's start delay from
 * the times it reads, and the grab adds it again before seeking, so a scanned time can be handed
 * to the grab as it is.
 */
#include "av/frames.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include <fmt/format.h>

#include "av/ffmpeg.h"
#include "av/helper_text.h"
#include "av/time_lists.h"
#include "core/output.h"
#include "core/vendor.h"

namespace quorla {
namespace fs = std::filesystem;

Result<KeyframeScan> scan_keyframe_times(const fs::path& input, const MediaInfo& info, const ProgressSink& sink) {
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture.");
  auto run = run_ffprobe({"-v", "error", "-select_streams", std::to_string(v->index), "-show_entries",
                          "packet=pts_time,dts_time,flags", "-of", "csv=p=0"},
                         input, sink.cancel_flag, heartbeat_lines(sink));
  if (!run) return run.take_error();
  if (!run->exit_code || *run->exit_code != 0) return fail(fmt::format("This video could not be read.\n{}", stderr_tail(*run)));
  return parse_packet_lines(run->stdout_text, info.start_time + video_start_delay(info));
}

Status grab_video_frame(const fs::path& input, const MediaInfo& info, double time, const fs::path& output,
                        std::optional<std::string_view> filter, bool jpeg, const ProgressSink& sink) {
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture.");
  // Aims half a millisecond early, so that rounding cannot put the seek point just past the wanted
  // frame: time 2 with a delay of 0.04 seeks to 2.0395. Times near the start stop at 0.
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
  // An older file at this path would pass the check after the run, so it has to go first.
  remove_file_quietly(output);
  auto run = run_ffmpeg(args, "error", std::nullopt, 0, 0, sink);
  if (!run) {
    remove_file_quietly(output);
    return run.take_error();
  }
  struct stat st {};
  // ffmpeg can end with exit code 0 and write no picture, for example when the seek lies past the
  // last frame, so the file itself must exist too.
  if (run->exit_code && *run->exit_code == 0 && ::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  remove_file_quietly(output);
  return fail(fmt::format("This frame could not be read.\n{}", stderr_tail(*run)));
}

}  // namespace quorla
