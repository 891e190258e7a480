/*
 * Covers boxes of a video by running ffmpeg with one filter graph. The settings are read and
 * checked first, then the file is probed, since clamping the boxes needs the size of the picture
 * and its length. Each box becomes a RedactBox in whole pixels and stream seconds,
 * build_redact_graph turns the kept ones into a string, and that string goes into the output
 * options as the video filter. A malformed box ends the job, while one that is empty in time or
 * too small inside the picture is skipped; the job fails only when none is left.
 */
#include "av/redact.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "av/convert.h"
#include "av/ffmpeg.h"
#include "av/settings.h"
#include "av/tools.h"
#include "av/video_args.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

// Stands in for an end that is not known or not needed, so a box's enable window stays open to the
// last frame.
constexpr double kForever = 1000000000;
constexpr double kFar = 1000000;

// A pixel edge: the value within 0..limit as a whole number.
std::uint32_t edge(double value, std::uint32_t limit) {
  // Clamped while still a double, because converting a negative or too large double to an unsigned
  // integer is undefined.
  return static_cast<std::uint32_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
}

std::uint32_t down_to_even(std::uint32_t v) { return v & ~1u; }

}  // namespace

// Plain boxes are appended to the running chain with commas; a blurred box closes that chain with
// a split, works on one branch and starts a new chain with the overlay. The boxes are thus drawn
// in list order, later ones on top.
std::string build_redact_graph(const std::vector<RedactBox>& boxes) {
  std::vector<std::string> parts;
  std::string chain;
  unsigned blurred = 0;
  for (const RedactBox& b : boxes) {
    const std::string when = fmt::format("enable='between(t,{},{})'", format_number(b.start), format_number(b.end));
    if (!b.blur) {
      chain += fmt::format("{}drawbox=x={}:y={}:w={}:h={}:color={}@1:t=fill:{}", chain.empty() ? "" : ",", b.x, b.y,
                           b.w, b.h, b.colour, when);
      continue;
    }
    // A sixth of the shorter side, kept within 8 to 64: a 120x60 box gets blocks of 10, a 30x30
    // box 8 instead of 5, a 600x600 box 64 instead of 100.
    const std::uint32_t block = std::clamp<std::uint32_t>(std::min(b.w, b.h) / 6, 8, 64);
    const std::string sigma = format_number(block * 0.5);
    // Numbered labels, since a label must not be used twice within one graph.
    const std::string m = fmt::format("m{}", blurred), c = fmt::format("c{}", blurred), o = fmt::format("o{}", blurred);
    ++blurred;
    parts.push_back(fmt::format("{}[{}][{}]", chain.empty() ? "split" : chain + ",split", m, c));
    parts.push_back(fmt::format("[{}]crop={}:{}:{}:{},pixelize=w={}:h={},gblur=sigma={}[{}]", c, b.w, b.h, b.x, b.y,
                                block, block, sigma, o));
    // The overlay's output has no label, so the next drawbox or split can follow it after a comma.
    chain = fmt::format("[{}][{}]overlay={}:{}:{}", m, o, b.x, b.y, when);
  }
  // "null" passes the picture through, as an empty graph is not valid.
  parts.push_back(chain.empty() ? "null" : chain);
  std::string graph;
  for (const auto& p : parts) graph += (graph.empty() ? "" : ";") + p;
  return graph;
}

ConverterResult redact_video(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto label = video_label_of_file(source);
  if (!label) return label.take_error();
  auto items = read_list_setting(settings, "boxes");
  if (!items) return items.take_error();
  if (items->empty()) return fail("Add at least one box.");
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  const MediaStream* video = find_video_stream(info);
  if (!video) return fail("This file has no picture.");
  std::uint32_t width = video->width, height = video->height;
  // Handles negative angles too: -90 % 180 is -90, plus 180 is 90, so the sides are swapped as for
  // 90 and 270.
  if ((video->rotation % 180 + 180) % 180 == 90) std::swap(width, height);
  const double lead_in = video_start_delay(info);
  const double length = info.duration ? std::max(*info.duration - lead_in, 0.0) : kForever;

  std::vector<RedactBox> boxes;
  for (const nlohmann::json* item : *items) {
    if (!item->is_object()) return fail("A box is not valid.");
    auto style = read_choice_setting(*item, "style", "solid", {"solid", "blur"});
    if (!style) return style.take_error();
    auto x = read_number_setting(*item, "x", 0, -kFar, kFar);
    if (!x) return x.take_error();
    auto y = read_number_setting(*item, "y", 0, -kFar, kFar);
    if (!y) return y.take_error();
    auto w = read_number_setting(*item, "w", 0, 0, kFar);
    if (!w) return w.take_error();
    auto h = read_number_setting(*item, "h", 0, 0, kFar);
    if (!h) return h.take_error();
    auto start = read_number_setting(*item, "start", 0, 0, length);
    if (!start) return start.take_error();
    auto end = read_number_setting(*item, "end", length, 0, length);
    if (!end) return end.take_error();
    auto colour = read_colour_setting(*item, "color", "#000000");
    if (!colour) return colour.take_error();
    if (*start >= *end) continue;

    const bool blur = *style == "blur";
    // Edges round outwards so that partly covered pixels are hidden. With x -20 and w 50, left is
    // 0 and right is 30: only the part inside the picture remains.
    std::uint32_t left = edge(std::floor(std::max(*x, 0.0)), width);
    std::uint32_t top = edge(std::floor(std::max(*y, 0.0)), height);
    std::uint32_t right = edge(std::ceil(*x + *w), width);
    std::uint32_t bottom = edge(std::ceil(*y + *h), height);
    if (blur) {
      left = down_to_even(left);
      top = down_to_even(top);
      right = down_to_even(std::min(right + 1, width));
      bottom = down_to_even(std::min(bottom + 1, height));
    }
    if (right < left + 2 || bottom < top + 2) continue;
    // Times move by lead_in onto the stream's time line. With a length of 60 and a lead-in of 0.5,
    // an end of 30 becomes 30.5, while an end of 60 becomes kForever so that rounding cannot
    // uncover the last frames.
    boxes.push_back({*colour, *start + lead_in, *end < length - 0.001 ? *end + lead_in : kForever, left, top,
                     right - left, bottom - top, blur});
  }
  if (boxes.empty()) return fail("The boxes are outside the picture.");

  const MediaTarget* target = video_target_for_format(label->first);
  VideoOutputOptions options;
  options.video_filter = build_redact_graph(boxes);
  // A filter needs decoded frames, so the video stream cannot be copied.
  options.reencode_video = true;
  options.strip_metadata = true;
  options.aac_bitrate_from_source = true;
  options.subtitles = SubtitleMode::KeepText;
  auto plan = build_video_output_args(info, *target, options);
  if (!plan) return plan.take_error();
  const FfmpegJob task{source, probed->path, label->second, std::string(media_output_suffix("Redact")),
                      "This video could not be redacted."};
  return run_media_job(task, *plan, job);
}

}  // namespace quorla
