/*
 * Turns a user's edit of a file's sound into ffmpeg runs: cutting out or keeping a part, silencing
 * or beeping over marked parts, remixing channels, and levelling loudness. The four entry points
 * follow one path: settings are read and checked, the file is probed, filter text is built by
 * small helpers, and the resulting argument plan goes to a runner. Silence trimming and levelling
 * need a measuring pass first, whose log is parsed for the numbers that the writing pass is given.
 * The measuring pass takes the first share of the progress range, and the writing pass starts
 * where it ended. Errors travel back as results holding the message for the user, so each step is
 * checked before the next one uses its value.
 */
#include "av/audio_tools.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "av/audio_args.h"
#include "av/convert.h"
#include "av/ffmpeg.h"
#include "av/graph.h"
#include "av/media_check.h"
#include "av/settings.h"
#include "av/time_lists.h"
#include "av/tools.h"
#include "av/video_args.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "formats/unicode.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

// The glue goes in only once the output holds text, so an empty list gives an empty string and a
// single part comes back as it is.
std::string join(const std::vector<std::string>& parts, std::string_view glue) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += glue;
    out += p;
  }
  return out;
}

// A factor within a millionth of 1 counts as no change, so rounding in a slider value or in (l +
// r) / 2 does not force a needless filter.
bool unchanged(double factor) { return std::abs(factor - 1) <= 0.000001; }

// A probed file with its first sound stream; "This file has no sound." when it has none.
struct ProbedSound {
  fs::path path;
  MediaInfo info;
  // Held as an index, not as a pointer, so it stays right when the struct is moved or copied along
  // with its streams.
  std::size_t sound_index = 0;
  const MediaStream& sound() const { return info.streams[sound_index]; }
};

Result<ProbedSound> probe_first_sound(const fs::path& source, const JobContext& job) {
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  auto sounds = list_audio_streams(probed->info);
  if (sounds.empty()) return fail("This file has no sound.");
  // The listed entries point into probed->info.streams, so the index must be worked out by pointer
  // difference here, before the next line moves info away.
  const auto index = static_cast<std::size_t>(sounds.front() - probed->info.streams.data());
  return ProbedSound{std::move(probed->path), std::move(probed->info), index};
}

}  // namespace

// Reads one value out of a log line: with the key "silence_end: ", the line "silence_end: 3.5 |
// silence_duration: 1.2" gives 3.5. A missing key, or nothing but white space after it, gives no
// value.
std::optional<double> number_after_key(std::string_view line, std::string_view key) {
  auto at = line.find(key);
  // An empty key would be found at position 0 of any line, so it is refused explicitly.
  if (at == std::string_view::npos || key.empty()) return std::nullopt;
  std::string_view rest = line.substr(at + key.size());
  // Text from a second occurrence of the key onwards is dropped, so only what stands between the
  // two can be read as the number.
  rest = rest.substr(0, rest.find(key));
  rest = trim_white_space(rest);
  rest = rest.substr(0, rest.find_first_of(" \t\r\n\v\f"));
  if (rest.empty()) return std::nullopt;
  return parse_decimal(rest);
}

// The log counts time from the start of the examined range, so s is added back to every value
// taken from it. With s = 10 and e = 20, a silence from 0 to 2 and another from 8 without an end
// give 10 + 1.95 = 11.95 and 10 + 8.05 = 18.05.
Result<std::pair<double, double>> silent_ends_from_log(std::string_view log, double s, double e) {
  struct Silence {
    double start;
    bool has_end = false;
    double end = 0;
  };
  std::vector<Silence> found;
  while (!log.empty()) {
    auto nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    log = nl == std::string_view::npos ? std::string_view() : log.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A start line opens a new entry and an end line closes the latest one. An end seen before any
    // start is ignored, since there is no entry for it to close.
    if (auto start = number_after_key(line, "silence_start: ")) {
      found.push_back({*start});
    } else if (auto end = number_after_key(line, "silence_end: "); end && !found.empty()) {
      found.back().has_end = true;
      found.back().end = *end;
    }
  }
  double new_start = s, new_end = e;
  // Only a silence that begins within 10 ms of the range's start moves the start. 50 ms of it are
  // kept so the first sound is not clipped, and the max stops a very short silence from moving the
  // start backwards.
  if (!found.empty() && found.front().has_end && found.front().start <= 0.01)
    new_start = s + std::max(found.front().end - 0.05, 0.0);
  if (!found.empty()) {
    const Silence& last = found.back();
    // The last silence counts as reaching the end when the log never closed it or closed it within
    // 10 ms of the range's length. Here too 50 ms stay, and the min keeps the new end from passing
    // e.
    if ((!last.has_end || last.end >= (e - s) - 0.01) && last.start > 0.01) new_end = s + std::min(last.start + 0.05, e - s);
  }
  if (new_end - new_start < 0.05) return fail("This part is silent.");
  return std::pair{new_start, new_end};
}

// Works in seconds on a kept range s..e. A cut from the middle leaves early through its own filter
// graph; everything else is reduced to one range to keep, optionally narrowed by the silence pass,
// then either copied as packets or encoded again.
ConverterResult trim_audio(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto label = audio_label_of_file(source);
  if (!label) return label.take_error();
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  // Written as a negated comparison so that a NaN length is refused along with zero and negative
  // ones. The length must be known because it bounds both settings and is the default end.
  if (!info.duration || !(*info.duration > 0))
    return refusal_or_check(fail("The length of this file could not be read."), *probed, job);
  const double d = *info.duration;
  auto start = read_number_setting(settings, "start", 0, 0, d);
  if (!start) return start.take_error();
  auto end = read_number_setting(settings, "end", d, 0, d);
  if (!end) return end.take_error();
  if (*end - *start < 0.05) return fail("The selection is too short.");
  auto sounds = list_audio_streams(info);
  if (sounds.empty()) return fail("This file has no sound.");
  const MediaStream& a = *sounds.front();
  auto trim_silence = read_on_off_setting(settings, "trim_silence", false);
  if (!trim_silence) return trim_silence.take_error();
  auto mode = read_choice_setting(settings, "mode", "keep", {"keep", "cut"});
  if (!mode) return mode.take_error();

  const std::string suffix(media_output_suffix("Trim"));
  const std::string failure = "This audio file could not be trimmed.";
  AudioOutputOptions options;
  options.bitrate = keep_source_audio_bitrate(label->first, a, info.bit_rate, false, 0);
  options.keep_depth = true;
  FfmpegJob task{source, probed->path, label->second, suffix, failure};

  double s = *start, e = *end;
  if (*mode == "cut") {
    if (s <= 0.001 && e >= d - 0.001) return fail("Cutting all of it would leave nothing.");
    // Sound remains on both sides, so the two pieces are joined by a filter graph. Cutting 10..20
    // out of 60 s leaves a planned duration of 60 - (20 - 10) = 50 s.
    if (s > 0.001 && e < d - 0.001) {
      options.duration = d - (e - s);
      options.audio_filter = build_cut_out_graphs(s, e).second;
      auto plan = build_audio_output_args(info, label->first, options);
      if (!plan) return plan.take_error();
      return run_media_job(task, *plan, job);
    }
    // A cut that touches one end is the same as keeping the other side: of 60 s, cutting 50..60
    // becomes keeping 0..50, and cutting 0..10 becomes keeping 10..60. From here on both modes
    // share the code below.
    if (s > 0.001) {
      e = s;
      s = 0;
    } else {
      s = e;
      e = d;
    }
  }
  // Where the writing run starts on the progress bar: 0 when it is the only run, 0.3 when the
  // silence pass has used the part before that.
  float low = 0;
  if (*trim_silence) {
    // The seek options stand before -i, so ffmpeg's timestamps start at 0 for the selected range,
    // which is what silent_ends_from_log expects. The log level must be "info" because
    // silencedetect reports at that level, and the null output means nothing is written.
    auto run = run_ffmpeg({"-ss", format_number(s), "-t", format_number(e - s), "-i", probed->path.string(), "-map",
                           fmt::format("0:{}", a.index), "-af", "silencedetect=n=-50dB:d=0.1", "-f", "null", "-"},
                          "info", e - s, 0, 0.3f, job);
    if (!run) return run.take_error();
    // A run without an exit code counts as failed too, so a partial log is never used to choose
    // the ends.
    if (!run->exit_code || *run->exit_code != 0)
      return fail(fmt::format("This audio file could not be read.\n{}", stderr_tail(*run)));
    auto ends = silent_ends_from_log(run->stderr_text, s, e);
    if (!ends) return ends.take_error();
    std::tie(s, e) = *ends;
    low = 0.3f;
  }
  const double len = e - s;
  FfmpegArgs plan;
  // The source codec already fits the target container, so the packets are copied without loss.
  // Copying works on whole packets and cannot run filters, which is why the fades exist only in
  // the other branch.
  if ((label->first == "MP3" && a.codec_name == "mp3") || (label->first == "M4A" && a.codec_name == "aac")) {
    plan.holds = MediaContent::sound;
    plan.duration = len;
    plan.input_args = {"-ss", format_number(s), "-t", format_number(len)};
    plan.output_args = {"-map", fmt::format("0:{}", a.index)};
    // Cover art is a video stream to ffmpeg, so it is mapped by its own index and marked as an
    // attached picture to remain a cover in the copy.
    if (const MediaStream* cover = find_cover_art_stream(info))
      plan.output_args.insert(plan.output_args.end(),
                              {"-map", fmt::format("0:{}", cover->index), "-disposition:v:0", "attached_pic"});
    plan.output_args.insert(plan.output_args.end(), {"-c", "copy", "-map_metadata", "0"});
    // For M4A, faststart moves the index to the front of the file so that playback can begin
    // before all of it is loaded; for MP3 the tag version is set instead.
    if (label->first == "M4A") plan.output_args.insert(plan.output_args.end(), {"-movflags", "+faststart"});
    else plan.output_args.insert(plan.output_args.end(), {"-id3v2_version", "3"});
    plan.muxer = label->first == "M4A" ? "ipod" : "mp3";
  } else {
    std::vector<std::string> fades;
    // A fade of 5 ms softens the click of a cut in mid-wave. It is added only at an edge that was
    // really moved: the file's own start and end stay untouched.
    if (s > 0.001) fades.push_back("afade=t=in:st=0:d=0.005");
    // Filter time starts at 0 after the seek, so the fade is placed from the kept length and not
    // from e: 12 s kept gives st=11.995.
    if (e < d - 0.001) fades.push_back(fmt::format("afade=t=out:st={}:d=0.005", format_number(len - 0.005)));
    options.duration = len;
    if (!fades.empty()) options.audio_filter = join(fades, ",");
    auto built = build_audio_output_args(info, label->first, options);
    if (!built) return built.take_error();
    plan = std::move(*built);
    // The seek is added after the built plan has been moved in, since that assignment replaces
    // whatever the plan held before. The filters then see only the kept range.
    plan.input_args.insert(plan.input_args.end(), {"-ss", format_number(s), "-t", format_number(len)});
  }
  return run_tool_into_place(plan, source, probed->path, label->second, suffix, failure, low, job);
}

// With a duration of 10, the ranges (2.005, 3) and (1, 2) become the single range (1, 3). The
// result is sorted and its ranges lie more than 10 ms apart, which leaves room for the 5 ms ramps
// that bleep_interval_exprs adds on both sides.
std::vector<TimeRange> merge_time_ranges(std::vector<TimeRange> ranges, double duration) {
  for (auto& [a, b] : ranges) {
    a = std::clamp(a, 0.0, duration);
    b = std::clamp(b, 0.0, duration);
  }
  // The negated test drops reversed ranges and NaN as well as short ones. It must follow the
  // clamping, which can shrink a range to nothing.
  std::erase_if(ranges, [](const TimeRange& r) { return !(r.second - r.first >= 0.001); });
  // The loop below compares each range only with the last merged one, so it is correct only on
  // sorted input.
  sort_ranges_by_start(ranges);
  std::vector<TimeRange> merged;
  for (const auto& r : ranges) {
    // The max matters for a range lying inside an earlier one: (1, 5) followed by (2, 3) must stay
    // (1, 5).
    if (!merged.empty() && r.first <= merged.back().second + 0.01) merged.back().second = std::max(merged.back().second, r.second);
    else merged.push_back(r);
  }
  return merged;
}

// Each term is a function of time t that is 1 inside the range and 0 away from it. For 1..2 it
// rises from 0 at 0.995 to 1 at 1.0, holds until 2.0 and is back at 0 at 2.005, so the ramps lie
// outside the marked part and all of that part is covered.
std::vector<std::string> bleep_interval_exprs(const std::vector<TimeRange>& ranges) {
  std::vector<std::string> terms;
  for (const auto& [start, end] : ranges) {
    const std::string a = format_number(start - 0.005), b = format_number(end + 0.005), ramp = format_number(0.005);
    terms.push_back(fmt::format("clip(min((t-{})/{},({}-t)/{}),0,1)", a, ramp, b, ramp));
  }
  return terms;
}

// The same curve e drives both halves: the sound is scaled by 1 - e, and the tone, if wanted, by a
// multiple of e, so one fades out exactly as the other fades in.
std::string build_bleep_graph(const std::vector<TimeRange>& ranges, bool beep, double frequency, std::uint32_t sample_rate,
                              std::uint32_t channels, std::string_view layout) {
  auto terms = bleep_interval_exprs(ranges);
  std::string e = terms.empty() ? "0" : terms.front();
  // The expression function max takes two values, so the terms are nested: three of them give
  // max(max(A,B),C). The curve is then 1 wherever any range applies.
  for (std::size_t i = 1; i < terms.size(); ++i) e = fmt::format("max({},{})", e, terms[i]);
  const std::uint32_t rate = sample_rate ? sample_rate : 48000;
  // The volume filter with eval=frame computes its gain once per frame, so frames are cut to about
  // 1 ms: 48 samples at 48000 Hz, or some five steps in each 5 ms ramp. Larger frames would make
  // the ramps coarse and blur the edges of the range.
  const std::uint32_t n = std::max<std::uint32_t>(rate / 1000, 1);
  // The single quotes keep the commas inside the expression from being read as separators between
  // filters.
  const std::string envelope = fmt::format("asetnsamples=n={}:p=0,volume='1-({})':eval=frame", n, e);
  if (!beep) return envelope;
  const std::uint32_t count = std::max<std::uint32_t>(channels, 1);
  // Without a named layout, a plain channel count such as "2c" tells pan how many channels to
  // make.
  const std::string pan_layout = layout.empty() ? fmt::format("{}c", count) : std::string(layout);
  // The sine source is mono and endless: pan copies it to every channel, and duration=first ends
  // the mix with the sound itself. With normalize=0 amix does not turn down its inputs, so the
  // unmarked parts keep their level.
  return fmt::format(
      "{}[k];sine=f={}:r={},asetnsamples=n={}:p=0,volume='2.4*({})':eval=frame,pan={}|{}[s];[k][s]amix=inputs=2:duration="
      "first:normalize=0",
      envelope, format_number(frequency), rate, n, e, pan_layout, join(pan_channel_terms(0, count), "|"));
}

ConverterResult bleep_audio(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto label = audio_label_of_file(source);
  if (!label) return label.take_error();
  auto sound = read_choice_setting(settings, "sound", "beep", {"beep", "silence"});
  if (!sound) return sound.take_error();
  auto frequency = read_number_setting(settings, "frequency", 1000, 300, 3000);
  if (!frequency) return frequency.take_error();
  auto probed = probe_first_sound(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  const MediaStream& a = probed->sound();
  if (!info.duration || !(*info.duration > 0))
    return refusal_or_check(fail("The length of this file could not be read."), ProbedMedia{probed->path, info}, job);
  auto items = read_list_setting(settings, "ranges");
  if (!items) return items.take_error();
  std::vector<TimeRange> ranges;
  for (const auto* item : *items) {
    if (!item->is_object()) {
      // An entry that is no object becomes an empty range, which merge_time_ranges drops. A list
      // holding only such entries therefore ends in the "Mark at least one part" message.
      ranges.emplace_back(0, 0);
      continue;
    }
    auto start = read_number_setting(*item, "start", 0, 0, *info.duration);
    if (!start) return start.take_error();
    auto end = read_number_setting(*item, "end", 0, 0, *info.duration);
    if (!end) return end.take_error();
    ranges.emplace_back(*start, *end);
  }
  auto merged = merge_time_ranges(std::move(ranges), *info.duration);
  if (merged.empty()) return fail("Mark at least one part to bleep.");
  AudioOutputOptions options;
  options.bitrate = keep_source_audio_bitrate(label->first, a, info.bit_rate, false, 0);
  // The curve is built from the merged ranges, while rate, channels and layout come from the
  // stream itself so that the tone matches the sound it is mixed with.
  options.audio_filter = build_bleep_graph(merged, *sound == "beep", *frequency, a.sample_rate, a.channels, a.channel_layout);
  options.keep_depth = true;
  auto plan = build_audio_output_args(info, label->first, options);
  if (!plan) return plan.take_error();
  FfmpegJob task{source, probed->path, label->second, std::string(media_output_suffix("Bleep")),
                "This file could not be bleeped."};
  return run_media_job(task, *plan, job);
}

// Mixing two channels into one halves each factor, so l = r = 1 gives 0.5*c0+0.5*c1 and two equal
// full-scale channels do not clip. A mono source has only c0, so it gets the mean of both factors.
std::string build_pan_expression(bool mono_output, std::uint32_t source_channels, double l, double r) {
  if (mono_output && source_channels == 1) return fmt::format("pan=mono|c0={}*c0", format_number((l + r) / 2));
  if (mono_output) return fmt::format("pan=mono|c0={}*c0+{}*c1", format_number(l / 2), format_number(r / 2));
  if (source_channels == 1) return fmt::format("pan=stereo|c0={}*c0|c1={}*c0", format_number(l), format_number(r));
  return fmt::format("pan=stereo|c0={}*c0|c1={}*c1", format_number(l), format_number(r));
}

// An empty result means the filter can be left out; adjust_sound also relies on that to detect
// that there is nothing to do. A change in the number of channels always gives a filter, even with
// both factors at 1.
std::optional<std::string> sound_pan(std::string_view mode, std::uint32_t n, double l, double r) {
  // The pan text names only c0 and c1, so a source with more than two channels is first folded
  // down to stereo; otherwise its other channels would be lost.
  const std::string downmix = "aformat=channel_layouts=stereo,";
  if (mode == "stereo") {
    if (n == 1) return build_pan_expression(false, 1, l, r);
    if (n == 2) return unchanged(l) && unchanged(r) ? std::nullopt : std::optional(build_pan_expression(false, 2, l, r));
    return downmix + build_pan_expression(false, 2, l, r);
  }
  if (mode == "mono") {
    if (n == 1) return unchanged((l + r) / 2) ? std::nullopt : std::optional(build_pan_expression(true, 1, l, r));
    if (n == 2) return build_pan_expression(true, 2, l, r);
    return downmix + build_pan_expression(true, 2, l, r);
  }
  if (n == 1) return unchanged(l) ? std::nullopt : std::optional(fmt::format("pan=mono|c0={}*c0", format_number(l)));
  if (n == 2) return unchanged(l) && unchanged(r) ? std::nullopt : std::optional(build_pan_expression(false, 2, l, r));
  // In the "same" mode a sound with more than two channels is left as it is, because left and
  // right factors do not describe its channels.
  return std::nullopt;
}

// The settings are range-checked before any text is made; without any of them the result is
// "loudnorm=I=-16:LRA=11:TP=-1.5". Callers append further options to it with a colon.
Result<std::string> read_loudness_targets(const nlohmann::json& settings) {
  auto i = read_number_setting(settings, "lufs", -16, -30, -5);
  if (!i) return i.take_error();
  auto lra = read_number_setting(settings, "lra", 11, 1, 20);
  if (!lra) return lra.take_error();
  auto tp = read_number_setting(settings, "tp", -1.5, -9, 0);
  if (!tp) return tp.take_error();
  return fmt::format("loudnorm=I={}:LRA={}:TP={}", format_number(*i), format_number(*lra), format_number(*tp));
}

// loudnorm writes its numbers as JSON strings and reports "-inf" for silence. Refusing values that
// are not finite is what lets the caller recognise a silent sound.
std::optional<double> read_loudnorm_value(const nlohmann::json& report, std::string_view key) {
  if (!report.is_object()) return std::nullopt;
  auto it = report.find(key);
  if (it == report.end() || !it->is_string()) return std::nullopt;
  auto v = parse_decimal(trim_white_space(it->get_ref<const std::string&>()));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

Result<LoudnormMeasure> loudnorm_report_from_log(std::string_view log) {
  // The search runs from the end because the report is printed when the run finishes. It is a flat
  // object, so the first closing brace after its opening one ends it.
  auto open = log.rfind('{');
  if (open == std::string_view::npos) return fail("This file is silent.");
  auto close = log.find('}', open);
  if (close == std::string_view::npos) return fail("This file is silent.");
  auto report = nlohmann::json::parse(log.substr(open, close - open + 1), nullptr, false);
  if (report.is_discarded()) return fail("This file is silent.");
  LoudnormMeasure m;
  // The two arrays run in parallel: entry k of one belongs to entry k of the other, so both must
  // be changed together.
  double* into[] = {&m.i, &m.lra, &m.tp, &m.thresh, &m.offset};
  const char* keys[] = {"input_i", "input_lra", "input_tp", "input_thresh", "target_offset"};
  for (std::size_t k = 0; k < std::size(keys); ++k) {
    auto v = read_loudnorm_value(report, keys[k]);
    if (!v) return fail("This file is silent.");
    *into[k] = *v;
  }
  return m;
}

std::string second_pass_text(const LoudnormMeasure& m, std::string_view prefix, std::string_view base) {
  // loudnorm takes a measured loudness and gate of at most 0 LUFS: a louder sound (clipped, or
  // float samples past full scale) is brought down in front of it by a gain, and its measured
  // values with it, which leaves the second pass the same linear gain to the target.
  LoudnormMeasure v = m;
  std::string lead(prefix);
  // A measured loudness of 2.4 with a gate of -7.9 exceeds -1 by 3.4, rounded up to 4: the lead
  // gets "volume=-4dB," and the values become -1.6 and -11.9. Rounding up ensures that neither
  // stays above the limit. The loudness range is a spread, so a plain gain does not alter it.
  if (const double over = std::max(v.i, v.thresh); over > kLoudestMeasurable) {
    const double down = std::ceil(over - kLoudestMeasurable);
    lead += fmt::format("volume=-{}dB,", format_number(down));
    v.i -= down;
    v.tp -= down;
    v.thresh -= down;
  }
  return fmt::format("{}{}:measured_I={}:measured_LRA={}:measured_TP={}:measured_thresh={}:offset={}:linear=true", lead,
                     base, format_number(v.i), format_number(v.lra), format_number(v.tp), format_number(v.thresh),
                     format_number(v.offset));
}

Result<std::string> second_pass_from_log(std::string_view log, std::string_view prefix, std::string_view base) {
  auto m = loudnorm_report_from_log(log);
  if (!m) return m.take_error();
  return second_pass_text(*m, prefix, base);
}

// The returned text already contains the prefix, so a caller uses it as the whole filter and must
// not put the prefix in front again.
Result<std::string> measure_loudnorm(const fs::path& input, std::uint64_t stream_index,
                                     std::optional<std::string_view> prefix, std::string_view base,
                                     std::optional<double> duration, std::string_view failure_text,
                                     const JobContext& job, LoudnormMeasure* measured) {
  const std::string lead = prefix ? std::string(*prefix) + "," : std::string();
  auto run = run_ffmpeg({"-i", input.string(), "-map", fmt::format("0:{}", stream_index), "-af",
                         fmt::format("{}{}:print_format=json", lead, base), "-f", "null", "-"},
                        "info", duration, 0.0f, 0.4f, job);
  if (!run) return run.take_error();
  const bool ran = run->exit_code && *run->exit_code == 0;
  // The empty message is only a placeholder for a failed run; such a run leaves further down with
  // the failure text and the end of ffmpeg's log.
  auto report = ran ? loudnorm_report_from_log(run->stderr_text) : Result<LoudnormMeasure>(fail(""));
  if (report) {
    // These are the values as loudnorm reported them, before second_pass_text lowers any that are
    // too loud.
    if (measured) *measured = *report;
    return second_pass_text(*report, lead, base);
  }
  Result<std::string> second = report.take_error();
  // A file whose sound does not decode reads as silent or fails here: it gets the answer every road gives it.
  if (auto whole = check_media_content(input, MediaContent::sound, job, stream_index); !whole) return whole.take_error();
  if (!ran) return fail(fmt::format("{}\n{}", failure_text, stderr_tail(*run)));
  return second;
}

namespace {

// What loudnorm's report of the second pass (among the run's notes) says the copy reaches, and what
// the source was: {output_i, input_i}; nothing without a report.
std::optional<std::pair<double, double>> reached_loudness(std::string_view notes) {
  // The report follows loudnorm's own line, the last of them (the first pass's is not in these notes).
  const auto own = notes.rfind("[Parsed_loudnorm_");
  if (own == std::string_view::npos) return std::nullopt;
  const auto open = notes.find('{', own);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = notes.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  auto report = nlohmann::json::parse(notes.substr(open, close - open + 1), nullptr, false);
  // Text that did not parse is not an object, so both reads give nothing and the check below
  // covers that case too.
  auto out = read_loudnorm_value(report, "output_i");
  auto in = read_loudnorm_value(report, "input_i");
  if (!out || !in) return std::nullopt;
  return std::pair{*out, *in};
}

}  // namespace

// Without a readable report there is nothing to judge by, and the copy is accepted.
Status judge_normalized_loudness(std::string_view notes, double target, const JobContext& job) {
  auto reached = reached_loudness(notes);
  if (!reached) return {};
  return judge_reached_loudness(reached->first, reached->second, target, job);
}

// For a target of -16, a sound at -30 that came out at -19.3 is 3.3 off instead of 14, so it is
// kept with a note. One that went from -18 to -17.5 is still 1.5 off, which is not less than 2 -
// 1, so it is refused.
Status judge_reached_loudness(double out, double in, double target, const JobContext& job) {
  if (std::abs(out - target) <= kLoudnessReachedWithin) return {};
  // Closer to the target: kept, and said. No closer (a short or very quiet sound with its peaks
  // near full scale leaves loudnorm no linear gain, and its dynamic mode then misses): refused.
  if (std::abs(out - target) < std::abs(in - target) - kLoudnessReachedWithin) {
    job.add_note(fmt::format("It is at {:.1f} LUFS: it could not be brought to {} LUFS.", out, format_number(target)));
    return {};
  }
  return fail(fmt::format("The loudness of this file could not be changed.\nIt is at {:.1f} LUFS, and Normalize would "
                          "leave it at {:.1f} LUFS, not {} LUFS.",
                          in, out, format_number(target)));
}

// Settings are read before the file is probed, so a bad one fails early. The channel mix is worked
// out first because loudness has to be measured on the mixed sound.
ConverterResult adjust_sound(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto label = audio_label_of_file(source);
  if (!label) return label.take_error();
  auto loudness = read_on_off_setting(settings, "loudness", true);
  if (!loudness) return loudness.take_error();
  auto base = read_loudness_targets(settings);
  if (!base) return base.take_error();
  auto mode = read_choice_setting(settings, "mode", "same", {"same", "mono", "stereo"});
  if (!mode) return mode.take_error();
  auto left = read_number_setting(settings, "left", 1, 0, 2);
  if (!left) return left.take_error();
  auto right = read_number_setting(settings, "right", 1, 0, 2);
  if (!right) return right.take_error();
  auto probed = probe_first_sound(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  const MediaStream& a = probed->sound();
  const std::uint32_t n = a.channels;
  auto pan = sound_pan(*mode, n, *left, *right);
  if (pan) {
    const bool silent = n >= 2 ? (*left == 0 && *right == 0) : (*left == 0 && (*mode != "stereo" || *right == 0));
    if (silent) return fail("With the volume at 0% the copy would be silent. Raise the volume first.");
  }
  if (!pan && !*loudness) return fail("Nothing to change. Turn on Even out volume or change the channels first.");
  // Set only when the mix really changes the sound to mono or stereo; left empty, the output
  // options are given no channel count.
  std::optional<std::uint32_t> channels;
  if (pan && *mode == "mono") channels = 1;
  if (pan && *mode == "stereo") channels = 2;
  const std::uint32_t rate = a.sample_rate ? a.sample_rate : 48000;
  const std::string failure = "The sound of this file could not be changed.";
  AudioOutputOptions options;
  options.keep_depth = true;
  options.channels = channels;
  float low = 0;
  if (*loudness) {
    // The mix is passed as the prefix, so it is measured together with loudnorm and comes back in
    // the filter text. Measuring the unmixed source would give values that do not fit what the
    // second pass hears.
    auto second = measure_loudnorm(probed->path, a.index, pan ? std::optional<std::string_view>(*pan) : std::nullopt, *base,
                                   info.duration, failure, job);
    if (!second) return second.take_error();
    options.audio_filter = *second;
    // loudnorm can put out 192 kHz sound in its dynamic mode, so the output is pinned to the
    // source's rate.
    options.sample_rate = rate;
    low = 0.4f;
  } else {
    options.audio_filter = pan;
  }
  options.bitrate = keep_source_audio_bitrate(label->first, a, info.bit_rate, channels.has_value(), channels.value_or(0));
  auto plan = build_audio_output_args(info, label->first, options);
  if (!plan) return plan.take_error();
  return run_tool_into_place(*plan, source, probed->path, label->second, media_output_suffix("Sound"), failure, low, job);
}

// Measures, writes to a scratch file, judges the loudness reached, and only then places the copy.
// A refused result is therefore deleted before it can appear beside the user's files.
ConverterResult normalize_loudness(const fs::path& source, const nlohmann::json& settings, const JobContext& job) {
  auto base = read_loudness_targets(settings);
  if (!base) return base.take_error();
  auto probed = probe_first_sound(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  const MediaStream& a = probed->sound();
  const std::string failure = "The loudness of this file could not be changed.";
  // A sound shorter than loudnorm's window is measured as a loop of itself, and given the gain that
  // brings it there (loudnorm's second pass misses the target on it, or measures nothing).
  // The sound's own length: a container's counts a late start too (an M4A's empty edit).
  const std::optional<double> length = a.duration && *a.duration > 0 ? a.duration : info.duration;
  // An unknown length counts as not brief, so such a file takes the ordinary two passes.
  const bool brief = length && *length < kShortestMeasuredSound;
  LoudnormMeasure values;
  auto measured = measure_loudnorm(probed->path, a.index,
                                   brief ? std::optional<std::string_view>(kLoopedForMeasuring) : std::nullopt, *base,
                                   info.duration, failure, job, &values);
  if (!measured) return measured.take_error();
  auto lufs = read_number_setting(settings, "lufs", -16, -30, -5);  // read above: they are numbers
  const double target = lufs ? *lufs : -16;
  auto tp = read_number_setting(settings, "tp", -1.5, -9, 0);
  std::optional<std::pair<double, double>> brief_gain;  // {gain, reached} in dB and LUFS
  std::string second = *measured + ":print_format=json";  // loudnorm tells at its end what the copy reaches
  if (brief) {
    const double in = values.i, peak = values.tp;
    // The gain stops where the peak would pass the true-peak limit. At -20 LUFS with a peak of -3,
    // a target of -16 and a limit of -1.5, it is min(4, 1.5) = 1.5 dB, which reaches -18.5 LUFS.
    const double gain = std::min(target - in, (tp ? *tp : -1.5) - peak);
    brief_gain = std::pair{gain, in + gain};
    // This replaces the measured text as a whole, because that text begins with the loop, which
    // would turn the copy into 3 s of repeats.
    second = fmt::format("volume={}dB", format_number(gain));
  }
  const std::uint32_t rate = a.sample_rate ? a.sample_rate : 48000;
  Result<FfmpegArgs> plan = fail(failure);
  // Both branches carry the same filter text. For a video the picture stream is copied and only
  // the sound is encoded again.
  if (kind_of_path(source) == FileKind::video) {
    auto label = video_label_of_file(source);
    if (!label) return label.take_error();
    VideoOutputOptions o;
    // ffmpeg 5.1 leaves the channel layout unset after loudnorm and aresample, and the encoder then
    // refuses the link ("Cannot select channel layout"): name the source's layout again.
    o.audio_filter = fmt::format("{},aresample={}", second, rate);
    if (const std::string layout = channel_layout_name(a); !layout.empty())
      *o.audio_filter += ",aformat=channel_layouts=" + layout;
    o.copy_video = true;
    o.aac_bitrate_from_source = true;
    o.subtitles = SubtitleMode::KeepText;
    plan = build_video_output_args(info, *video_target_for_format(label->first), o);
  } else {
    auto label = audio_label_of_file(source);
    if (!label) return label.take_error();
    AudioOutputOptions o;
    o.bitrate = keep_source_audio_bitrate(label->first, a, info.bit_rate, false, 0);
    o.audio_filter = second;
    o.sample_rate = rate;
    o.keep_depth = true;
    plan = build_audio_output_args(info, label->first, o);
  }
  if (!plan) return plan.take_error();
  const std::string extension = lowercase_extension(source);
  auto out = make_tool_scratch(source, extension, failure, job);
  if (!out) return out.take_error();
  FfmpegReport report;
  // The report collects the notes of this run, where loudnorm prints the loudness reached that is
  // judged below.
  if (auto run = run_ffmpeg_conversion(*plan, probed->path, *out, job, failure, 0.4f, 1.0f, &report); !run)
    return run.take_error();
  // A plain gain prints no loudnorm report, so the verdict uses the calculated values: -18.5
  // reached, and -18.5 - 1.5 = -20 for the source. That is 2.5 off the target instead of 4, so the
  // copy is kept with a note.
  auto reached = brief_gain ? judge_reached_loudness(brief_gain->second, brief_gain->second - brief_gain->first, target, job)
                            : judge_normalized_loudness(report.notes, target, job);
  if (!reached) {
    remove_file_quietly(*out);
    return reached.take_error();
  }
  return place_tool_output(*out, source, media_output_suffix("Normalize"), extension, job);
}

}  // namespace quorla
