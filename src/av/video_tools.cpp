/*
 * Trims, splits, mutes, crops and changes the speed of videos, and saves single frames as PNG.
 * Each tool probes the source, builds an ffmpeg plan and writes to scratch, which is placed only
 * after the work has succeeded. Trim snaps its times to scanned frame starts and then takes one of
 * three routes: a folder of parts, one re-encode that joins what is left around a cut middle, or a
 * single stretch. Times are held without the video's start delay, which is added back where they
 * reach ffmpeg. Temporary files made for chapters and subtitles must outlive the ffmpeg run and
 * are handed over for removal after it.
 */
#include "av/video_tools.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "av/cuts.h"
#include "av/frames.h"
#include "av/graph.h"
#include "av/media_check.h"
#include "av/convert.h"
#include "av/settings.h"
#include "av/time_lists.h"
#include "av/tools.h"
#include "core/file_kinds.h"
#include "core/output.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxParts = 100;
// The largest finite double, used as the end of a stretch that covers the whole file without
// knowing its length.
constexpr double kWholeFile = 1.7976931348623157e308;

bool is_mp4_family(std::string_view muxer) { return muxer == "mp4" || muxer == "mov"; }

// The frame count of a copy: frames starting in [a, a + len), at least 1.
std::size_t frames_in(const std::vector<double>& frames, double a, double len) {
  // The 0.0001 slack absorbs rounding at both ends. At 25 frames a second, a = 0 and len = 0.2
  // count the frames at 0, 0.04, 0.08, 0.12 and 0.16, and leave out the one at 0.2.
  std::size_t count = 0;
  for (double f : frames)
    if (a - 0.0001 <= f && f < a + len - 0.0001) ++count;
  return std::max<std::size_t>(count, 1);
}

// Holds references to trim_video's locals, so it must not outlive that call. The same run serves
// each part of a split.
struct TrimRun {
  const fs::path& input;
  const MediaInfo& info;
  const MediaTarget& target;
  const std::vector<double>& frames;
  const std::vector<double>& keys;
  double fps;
  bool exact;
};

// Writes one stretch: copied from the keyframe at or before it, or re-encoded from its exact frame.
Status trim_video_segments(const TrimRun& r, double from, double to, const fs::path& output, float low, float high,
                           const JobContext& job) {
  const double lead_in = video_start_delay(r.info);
  // A quarter of a frame, 0.01 s at 25 frames a second, so that rounded timestamps still match
  // their keyframe but not a neighbouring frame.
  const double tolerance = r.fps > 0 ? 0.25 / r.fps : 0.008;
  const bool on_keyframe =
      std::any_of(r.keys.begin(), r.keys.end(), [&](double k) { return std::abs(k - from) <= tolerance; });
  // Re-encoding is needed only when the stretch starts between keyframes. At the start of the file
  // or on a keyframe, a copy is already exact.
  const bool reencode = r.exact && from > 0.001 && !on_keyframe;
  FfmpegArgs plan;
  Segment range;
  bool copy = false;
  if (reencode) {
    VideoOutputOptions o;
    o.duration = to - from;
    o.reencode_video = true;
    o.aac_bitrate_from_source = true;
    // Subtitles are left unmapped because carry_chapters_and_subtitles deals with them below.
    o.subtitles = SubtitleMode::Unmapped;
    auto built = build_video_output_args(r.info, r.target, o);
    if (!built) return built.take_error();
    plan = std::move(*built);
    // Seeking half a millisecond early keeps the wanted frame: with an exact seek, a rounded time
    // just past its start would drop it.
    plan.input_args.insert(plan.input_args.end(), {"-ss", format_number(std::max(from + lead_in - 0.0005, 0.0)), "-t",
                                                   format_number(to - from)});
    range = {from, to};
  } else {
    double a = 0;
    // The reach allows for rounding in the same way, and the floor of 1 limits it to a quarter of
    // a second when the rate is unknown.
    const double reach = from + 0.25 / std::max(r.fps, 1.0);
    for (double k : r.keys)
      if (!std::isnan(k) && k <= reach) a = std::max(a, k);
    // The copy runs from the keyframe, so it can begin before the time asked for. With keyframes
    // at 0, 2 and 4, a stretch from 3.2 to 5 is copied from 2 and is 3 seconds long.
    const double len = to - a;
    plan.duration = len;
    // The extra millisecond makes the seek settle on this keyframe; a time rounded to just before
    // it would fall back to the previous one.
    plan.input_args = {"-ss", format_number(lead_in + a + 0.001), "-t", format_number(std::max(len, 0.01))};
    // The copy starts a hair after the keyframe; without making timestamps start at zero the MP4 and
    // MOV edit list would hide that keyframe and the copy would decode one frame short.
    plan.output_args = {"-map", "0:v", "-map", "0:a?", "-c", "copy", "-avoid_negative_ts", "make_zero",
                        "-frames:v", std::to_string(frames_in(r.frames, a, len))};
    if (is_mp4_family(r.target.muxer)) plan.output_args.insert(plan.output_args.end(), {"-movflags", "+faststart"});
    plan.muxer = std::string(r.target.muxer);
    // Starts at the keyframe, not at the requested time, so that chapters and subtitles line up
    // with what is really copied.
    range = {a, to};
    copy = true;
  }
  plan.holds = MediaContent::picture;
  // Must come before the run, because it works on the plan that ffmpeg is about to be given.
  auto scratch = carry_chapters_and_subtitles(plan, r.input, r.info, r.target.muxer, {range}, 1.0, copy, job);
  if (!scratch) return scratch.take_error();
  auto run = run_ffmpeg_conversion(plan, r.input, output, job, "This video could not be trimmed.", low, high);
  // The result goes through unchecked, so the temporary files are handed over after a failed run
  // too.
  return remove_cut_temp_files(*scratch, run);
}

ConverterResult cut_video_middle(const fs::path& source, const fs::path& input, const MediaInfo& info,
                                 const MediaTarget& target, std::string_view extension, double s, double e, double length,
                                 const JobContext& job) {
  const double lead_in = video_start_delay(info);
  // The graphs work on the source's own timestamps and need the start delay; the segments passed
  // on below go without it.
  auto [video_graph, audio_graph] = build_cut_out_graphs(s + lead_in, e + lead_in);
  VideoOutputOptions o;
  o.video_filter = video_graph;
  // Picture and sound must lose the same stretch to stay in step. Without a sound stream there is
  // nothing to filter.
  if (!list_audio_streams(info).empty()) o.audio_filter = audio_graph;
  // Taking 10 to 25 out of 60 seconds leaves 45, the length progress is measured against.
  o.duration = length - (e - s);
  o.reencode_video = true;
  o.aac_bitrate_from_source = true;
  o.subtitles = SubtitleMode::Unmapped;
  auto plan = build_video_output_args(info, target, o);
  if (!plan) return plan.take_error();
  auto scratch = carry_chapters_and_subtitles(*plan, input, info, target.muxer, {{0, s}, {e, length}}, 1.0, false, job);
  if (!scratch) return scratch.take_error();
  FfmpegJob task{source, input, std::string(extension), std::string(media_output_suffix("Trim")),
                "This video could not be trimmed."};
  return remove_cut_temp_files(*scratch, run_media_job(task, *plan, job));
}


}  // namespace

double snap_to_frame_start(double t, const std::vector<double>& sorted) {
  // front() relies on getting a time back for the one passed in.
  return snap_to_keyframes({t}, sorted).front();
}

std::vector<double> sanitize_split_points(std::vector<double> points, double length) {
  // Points less than 0.1 s from either end would make a sliver of a part, and NaN or infinity
  // would upset the sort that follows.
  std::erase_if(points, [&](double p) { return !std::isfinite(p) || p < 0.1 || p > length - 0.1; });
  sort_f64_slice(points);
  std::vector<double> kept;
  // Each point is compared with the last one kept, which is why the list is sorted first. Of 1.0,
  // 1.05 and 1.12, the second is dropped and the third stays, 0.12 after 1.0.
  for (double p : points)
    if (kept.empty() || p - kept.back() >= 0.1) kept.push_back(p);
  return kept;
}

std::vector<Segment> trim_pieces(const std::vector<Segment>& segments, const std::vector<double>& points) {
  std::vector<Segment> pieces;
  for (const auto& [a, b] : segments) {
    double from = a;
    for (double p : points) {
      // Points must come sorted, since from moves forward with each cut. The two tests also reject
      // points outside the segment: {0, 10} and {20, 30} with points 4, 15 and 25 give 0-4, 4-10,
      // 20-25 and 25-30.
      if (p - from >= 0.1 && b - p >= 0.1) {
        pieces.emplace_back(from, p);
        from = p;
      }
    }
    if (b - from > 0.000001) pieces.emplace_back(from, b);
  }
  return pieces;
}

std::string format_seconds_2dp(double seconds) {
  // Rounding to hundredths before splitting off the minutes carries correctly: 59.999 becomes 6000
  // and prints 1m00.00s, not 0m60.00s. NaN passes through max and is caught on the next line.
  double c_d = std::round(std::max(seconds, 0.0) * 100);
  std::uint64_t c = std::isnan(c_d) ? 0 : static_cast<std::uint64_t>(c_d);
  return fmt::format("{}m{:05.2f}s", c / 6000, static_cast<double>(c % 6000) / 100.0);
}

ConverterResult trim_video(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto label = video_label_of_file(source);
  if (!label) return label.take_error();
  // Settings that don't depend on the length are read first, so a bad one fails before the file is
  // probed. The start, end and points have to wait, because the length bounds them.
  auto exact = read_on_off_setting(settings, "exact", true);
  if (!exact) return exact.take_error();
  auto mode = read_choice_setting(settings, "mode", "keep", {"keep", "cut"});
  if (!mode) return mode.take_error();
  auto separate = read_on_off_setting(settings, "separate", false);
  if (!separate) return separate.take_error();
  auto point_items = read_list_setting(settings, "points");
  if (!point_items) return point_items.take_error();

  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  const double lead_in = video_start_delay(info);
  const double length = info.duration ? std::max(*info.duration - lead_in, 0.0) : 0.0;
  // Without a length neither the range of the settings nor the end of the last segment is known,
  // so trimming stops here.
  if (!(length > 0)) return refusal_or_check(fail("The length of this video could not be read."), *probed, job);
  auto start = read_number_setting(settings, "start", 0, 0, length);
  if (!start) return start.take_error();
  auto end = read_number_setting(settings, "end", length, 0, length);
  if (!end) return end.take_error();
  auto points = collect_points_setting(*point_items, length);
  if (!points) return points.take_error();
  if (*end - *start < 0.05) return fail("The selection is too short.");

  // Relies on the table knowing each label that video_label_of_file returns.
  const MediaTarget& target = *video_target_for_format(label->first);
  auto scan = scan_keyframe_times(probed->path, info, job);
  if (!scan) return scan.take_error();
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture.");
  const double fps = v->frame_rate > 0 ? v->frame_rate : 0;

  const double s = std::max(snap_to_frame_start(*start, scan->frame_times), 0.0);
  // The last frame starts before the file ends, so an end at the very tail keeps the full length.
  // Snapped to a frame start, it could lose that frame.
  const double e = *end >= length - 0.001 ? length : snap_to_frame_start(*end, scan->frame_times);
  // Frames far apart can snap both ends onto one frame: nothing would be left to write.
  if (e <= s) return fail("The selection is too short.");
  // Holds the stretches that stay. Cutting 10 to 25 out of 60 seconds leaves {0, 10} and {25, 60},
  // while cutting 0 to 25 leaves only {25, 60}. The millisecond of slack avoids an empty stretch
  // at either end.
  std::vector<Segment> segments;
  if (*mode == "keep") {
    segments = {{s, e}};
  } else if (s <= 0.001 && e >= length - 0.001) {
    return fail("Cutting all of it would leave nothing.");
  } else if (s <= 0.001) {
    segments = {{e, length}};
  } else if (e >= length - 0.001) {
    segments = {{0, s}};
  } else {
    segments = {{0, s}, {e, length}};
  }

  const TrimRun run{probed->path, info, target, scan->frame_times, scan->keyframe_times, fps, *exact};
  const std::string& extension = label->second;
  if (*separate) {
    // Points are snapped before they are thinned out, because snapping can bring two of them onto
    // the same frame.
    auto split = sanitize_split_points(snap_to_keyframes(*points, scan->frame_times), length);
    auto pieces = trim_pieces(segments, split);
    if (pieces.size() > kMaxParts) return fail(fmt::format("Trim can save at most {} parts.", kMaxParts));
    // With fewer than two pieces there is nothing to split, and the request goes on to the
    // single-file routes below.
    if (pieces.size() >= 2) {
      const std::string stem = file_stem_without_tar_gz(source);
      auto folder = make_temp_output_folder(source, job);
      if (!folder) return folder.take_error();
      double total = 0;
      for (const auto& [a, b] : pieces) total += b - a;
      // Keeps the progress division away from zero.
      total = std::max(total, 0.001);
      double done = 0;
      for (std::size_t j = 0; j < pieces.size(); ++j) {
        const auto [a, b] = pieces[j];
        std::error_code ec;
        fs::path out = fs::absolute(*folder / format_padded_number(stem, j, pieces.size(), extension), ec);
        if (ec) {
          remove_folder_quietly(*folder);
          return failure_with_error("This video could not be trimmed.", ec);
        }
        // Progress follows seconds written, not parts. Pieces of 10 and 30 seconds span 0 to
        // 0.2475 and 0.2475 to 0.99; the last hundredth waits until the folder is in place.
        const float low = static_cast<float>(done / total) * 0.99f;
        const float high = static_cast<float>((done + b - a) / total) * 0.99f;
        // One failed part gives up the whole split, and the folder goes with the parts already
        // written.
        if (auto wrote = trim_video_segments(run, a, b, out, low, high, job); !wrote) {
          remove_folder_quietly(*folder);
          return wrote.take_error();
        }
        done += b - a;
      }
      auto placed = place_output_folder(*folder, source, stem, media_output_suffix("Split"), job);
      if (placed) job.report(1.0f);
      return placed;
    }
  }
  // Two stretches have to be joined through filters, so this route re-encodes whatever the exact
  // setting says.
  if (segments.size() == 2)
    return cut_video_middle(source, probed->path, info, target, extension, s, e, length, job);
  auto out = make_tool_scratch(source, extension, "This video could not be trimmed.", job);
  if (!out) return out.take_error();
  // Just one segment is left at this point: two have returned above, and none was refused earlier.
  if (auto wrote = trim_video_segments(run, segments[0].first, segments[0].second, *out, 0, 1, job); !wrote)
    return wrote.take_error();
  return place_tool_output(*out, source, media_output_suffix("Trim"), extension, job);
}

ConverterResult mute_video_copy(const fs::path& source, const fs::path& input, std::optional<double> duration,
                                std::string_view label, std::string_view extension, std::string_view suffix,
                                const JobContext& job) {
  // The label must be one the table knows. Both callers take it from video_label_of_file.
  const MediaTarget& target = *video_target_for_format(label);
  FfmpegArgs plan;
  plan.holds = MediaContent::picture;
  plan.duration = duration;
  // Streams are copied as they are, so no quality is lost. The question mark lets a source without
  // subtitles pass.
  plan.output_args = {"-map", "0:v", "-map", "0:s?", "-an", "-dn", "-c", "copy"};
  if (is_mp4_family(target.muxer)) plan.output_args.insert(plan.output_args.end(), {"-movflags", "+faststart"});
  plan.muxer = std::string(target.muxer);
  FfmpegJob task{source, input, std::string(extension), std::string(suffix), "This video could not be muted."};
  return run_media_job(task, plan, job);
}

ConverterResult mute_video(const fs::path& source, const JobContext& job) {
  auto label = video_label_of_file(source);
  if (!label) return label.take_error();
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  if (!find_video_stream(probed->info)) return fail("This file has no picture.");
  return mute_video_copy(source, probed->path, probed->info.duration, label->first, label->second,
                         media_output_suffix("Mute"), job);
}

ConverterResult edit_video(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto label = video_label_of_file(source);
  if (!label) return label.take_error();
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture.");
  std::uint32_t W = v->width, H = v->height;
  // ffmpeg turns the picture upright before the filters run, so the crop is measured on the turned
  // sides: 1920 x 1080 with a rotation of 90 is handled as 1080 x 1920.
  if (((v->rotation % 180) + 180) % 180 == 90) std::swap(W, H);

  auto speed_read = read_number_setting(settings, "speed", 1, 0.25, 4);
  if (!speed_read) return speed_read.take_error();
  auto sound = read_on_off_setting(settings, "sound", true);
  if (!sound) return sound.take_error();
  std::optional<CropBox> crop;
  if (settings.is_object() && settings.contains("crop") && !settings["crop"].is_null()) {
    const auto& c = settings["crop"];
    if (!c.is_object()) return fail("The crop is not valid.");
    // A picture without a size leaves no box to keep.
    if ((W == 0 && c.contains("w") && !c["w"].is_null()) || (H == 0 && c.contains("h") && !c["h"].is_null()))
      return fail("This file has no picture.");
    auto x = read_number_setting(c, "x", 0, 0, W);
    if (!x) return x.take_error();
    auto y = read_number_setting(c, "y", 0, 0, H);
    if (!y) return y.take_error();
    // The upper bound is at least 1 so that the range 1..W stays valid for a picture without a
    // size.
    auto w = read_number_setting(c, "w", W, 1, std::max<double>(W, 1));
    if (!w) return w.take_error();
    auto h = read_number_setting(c, "h", H, 1, std::max<double>(H, 1));
    if (!h) return h.take_error();
    CropBox box = even_crop(*x, *y, *w, *h, W, H);
    // A box that covers the whole picture, less an odd last row or column, is no crop: for 1921 x
    // 1081 that is 1920 x 1080. Treating it as none keeps the copy route below open.
    if (!(box.w >= (W & ~1u) && box.h >= (H & ~1u))) crop = box;
  }
  const bool has_sound = !list_audio_streams(info).empty();
  // Speeds within 0.005 of normal count as normal, so 1.004 does not cause a re-encode.
  const double speed = std::abs(*speed_read - 1) < 0.005 ? 1.0 : *speed_read;
  const bool muting = has_sound && !*sound;
  // Turning off the sound alone needs no encoding and goes out as a copy.
  if (!crop && speed == 1.0) {
    if (muting)
      return mute_video_copy(source, probed->path, info.duration, label->first, label->second, media_output_suffix("Edit"),
                             job);
    return fail("Nothing to change. Crop it, change the speed or turn the sound off first.");
  }
  std::vector<std::string> filters;
  // exact=1 keeps ffmpeg from rounding the box to the chroma grid, so the output has the size
  // computed here. Cropping first also leaves fewer pixels for the later filters.
  if (crop) filters.push_back(fmt::format("crop={}:{}:{}:{}:exact=1", crop->w, crop->h, crop->x, crop->y));
  if (speed != 1.0) {
    filters.push_back("setpts=PTS/" + format_number(speed));
    // Speeding up packs the frames closer together: 30 a second at double speed would become 60.
    // The fps filter drops the surplus and returns to the source's rate.
    if (speed > 1 && v->frame_rate > 0 && v->frame_rate <= 240) filters.push_back("fps=" + format_number(v->frame_rate));
  }
  std::string chain;
  for (const auto& f : filters) chain += (chain.empty() ? "" : ",") + f;

  VideoOutputOptions o;
  // The share of the picture that stays lowers the bitrate with it: 960 x 540 out of 1920 x 1080
  // gives 0.25.
  if (crop)
    o.bitrate_scale = static_cast<double>(crop->w) * crop->h / (std::max<double>(W, 1) * std::max<double>(H, 1));
  if (info.duration) o.duration = *info.duration / speed;
  o.video_filter = chain;
  // An audio filter rules out copying the sound, so it is set only when the speed changes and the
  // sound is kept.
  if (speed != 1.0 && has_sound && *sound) o.audio_filter = build_atempo_chain(speed);
  o.reencode_video = true;
  o.aac_bitrate_from_source = true;
  o.mute = muting;
  // At normal speed the subtitle times still hold and text subtitles are mapped directly.
  // Otherwise they are left out here and handled with the new speed below.
  o.subtitles = speed == 1.0 ? SubtitleMode::KeepText : SubtitleMode::Unmapped;
  const MediaTarget& target = *video_target_for_format(label->first);
  auto plan = build_video_output_args(info, target, o);
  if (!plan) return plan.take_error();
  std::vector<fs::path> scratch;
  if (speed != 1.0) {
    auto carried =
        carry_chapters_and_subtitles(*plan, probed->path, info, target.muxer, {{0, kWholeFile}}, speed, false, job);
    if (!carried) return carried.take_error();
    scratch = std::move(*carried);
  }
  FfmpegJob task{source, probed->path, label->second, std::string(media_output_suffix("Edit")),
                "This video could not be edited."};
  // At normal speed the scratch list is empty, and only the result passes through.
  return remove_cut_temp_files(scratch, run_media_job(task, *plan, job));
}

ConverterResult save_video_frames(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto items = read_list_setting(settings, "times");
  if (!items) return items.take_error();
  if (items->empty()) return fail("Pick at least one frame.");
  if (items->size() > 50) return fail("Pick at most 50 frames.");
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  // With an unknown length the bound is infinite, and the clamp below limits only negative times.
  const double latest = info.duration ? std::max(*info.duration - video_start_delay(info), 0.0)
                                      : std::numeric_limits<double>::infinity();
  auto scan = scan_keyframe_times(probed->path, info, job);
  if (!scan) return scan.take_error();
  const auto& frames = scan->frame_times;
  if (frames.empty()) return fail("This video has no frames.");
  std::vector<double> chosen;
  for (const auto* item : *items) {
    if (!item->is_number()) return fail("The setting times must be a number.");
    // The extra millisecond lets a time rounded to just under a frame's start pick that frame
    // instead of the one before.
    const double target = std::min(std::max(item->get<double>(), 0.0), latest) + 0.001;
    // Finds the frame on screen at that moment, which needs sorted frame times. With frames at 0,
    // 0.04 and 0.08, a request for 0.05 looks up 0.051, stops at 0.08 and steps back to 0.04.
    // Times before the first frame take the first one.
    auto after = std::upper_bound(frames.begin(), frames.end(), target);
    double t = after == frames.begin() ? std::max(frames.front(), 0.0) : *(after - 1);
    // Two times on the same frame give one picture, so fewer files than requested times can come
    // out.
    if (std::none_of(chosen.begin(), chosen.end(), [&](double c) { return std::abs(c - t) < 0.000001; }))
      chosen.push_back(t);
  }
  // The file numbers follow the order of the video, not the order in which the frames were picked.
  std::sort(chosen.begin(), chosen.end());
  // Counted after duplicates are gone: a single picture goes beside the source with its time in
  // the name, 1m15.50s for 75.5 seconds, and several go into a folder.
  if (chosen.size() == 1) {
    auto out = make_tool_scratch(source, "png", "The frames could not be saved.", job);
    if (!out) return out.take_error();
    if (auto wrote = grab_video_frame(probed->path, info, chosen[0], *out, std::nullopt, false, job); !wrote)
      return wrote.take_error();
    return place_tool_output(*out, source, fmt::format("{} {}", media_output_suffix("Frames"), format_seconds_2dp(chosen[0])),
                             "png", job);
  }
  const std::string stem = file_stem_without_tar_gz(source);
  auto folder = make_temp_output_folder(source, job);
  if (!folder) return folder.take_error();
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const fs::path out = *folder / format_padded_number(stem, k, chosen.size(), "png");
    // A failed frame removes the folder along with the pictures already saved, so no partial set
    // is placed.
    if (auto wrote = grab_video_frame(probed->path, info, chosen[k], out, std::nullopt, false, job); !wrote) {
      remove_folder_quietly(*folder);
      return wrote.take_error();
    }
    // Stops at 0.99, because 1.0 is reported only once the folder is in place.
    job.report(static_cast<float>(k + 1) / static_cast<float>(chosen.size()) * 0.99f);
  }
  auto placed = place_output_folder(*folder, source, stem, " frames", job);
  if (placed) job.report(1.0f);
  return placed;
}

}  // namespace quorla
