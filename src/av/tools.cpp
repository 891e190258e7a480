/*
 * Runs a named tool on a media file and holds the steps those tools can share. run_media_tool
 * checks the request, then picks a function by file kind and tool name. For a tool that is one
 * ffmpeg run, run_tool_into_place makes a scratch path, converts into it and places the result
 * under a name built from the source; the first step that fails ends the chain with its error. The
 * remaining helpers choose format labels, name suffixes and audio bitrates.
 */
#include "av/tools.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "av/audio_args.h"
#include "av/audio_tools.h"
#include "av/compress.h"
#include "av/convert.h"
#include "av/ffmpeg.h"
#include "av/join.h"
#include "av/media_tags.h"
#include "av/redact.h"
#include "av/video_tools.h"
#include "av/visualize.h"
#include "core/file_kinds.h"
#include "core/output.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

// Several extensions may share a label, as "aif" and "aiff" do. Extensions must be in lower case,
// because label_of compares them with a lowercased one.
struct LabelPair {
  std::string_view extension;
  std::string_view label;
};
constexpr LabelPair kAudioToolLabels[] = {{"mp3", "MP3"}, {"m4a", "M4A"}, {"wav", "WAV"},   {"ogg", "OGG"},  {"aif", "AIFF"},
                                      {"wma", "WMA"}, {"flac", "FLAC"}, {"opus", "OPUS"}, {"aiff", "AIFF"}};
constexpr LabelPair kVideoLabels[] = {{"mp4", "MP4"}, {"m4v", "MP4"}, {"mov", "MOV"}, {"mkv", "MKV"},
                                      {"avi", "AVI"}, {"wmv", "WMV"}, {"webm", "WEBM"}};

// Keyed by tool name, not by format label. The leading space belongs to the suffix.
struct Suffix {
  std::string_view label;
  std::string_view suffix;
};
constexpr Suffix kSuffixes[] = {{"Trim", " trimmed"},     {"Split", " parts"},      {"Edit", " edited"},
                                {"Mute", " muted"},       {"Join", " joined"},      {"Frames", " frame"},
                                {"Redact", " redacted"},  {"Compress", " compressed"}, {"Normalize", " normalized"},
                                {"Sound", " sound"},      {"Bleep", " bleeped"},    {"Visualize", " visualizer"},
                                {"Metadata", " clean"}};

// Returns the label together with the extension, since the label alone cannot tell an m4v from an
// mp4. An extension outside the table fails with the given refusal.
template <std::size_t N>
Result<std::pair<std::string, std::string>> label_of(const fs::path& path, const LabelPair (&table)[N],
                                                     const char* refusal) {
  const std::string ext = lowercase_extension(path);
  for (const auto& pair : table)
    if (pair.extension == ext) return std::pair{std::string(pair.label), ext};
  return fail(refusal);
}

// The source bitrate, in bits per second, at or above which keep_source_audio_bitrate has no say.
// Zero means the format has no such limit, as for WAV or FLAC.
std::uint64_t cap_of(std::string_view label) {
  if (label == "MP3") return 190000;
  if (label == "M4A" || label == "WMA") return 192000;
  if (label == "OGG") return 160000;
  if (label == "OPUS") return 128000;
  return 0;
}

ConverterResult not_available(std::string_view label) { return fail(fmt::format("{} is not available for this file.", label)); }

}  // namespace

// A tool without a row gets " edited", so a new tool needs a row only if its suffix differs.
std::string_view media_output_suffix(std::string_view label) {
  for (const auto& s : kSuffixes)
    if (s.label == label) return s.suffix;
  return " edited";
}

Result<std::pair<std::string, std::string>> audio_label_of_file(const fs::path& path) {
  return label_of(path, kAudioToolLabels, "Quorla cannot edit this kind of audio file.");
}

Result<std::pair<std::string, std::string>> video_label_of_file(const fs::path& path) {
  return label_of(path, kVideoLabels, "Quorla cannot edit this kind of video.");
}

// The first line is the tool's own message and the second is the system's reason.
Error failure_with_error(std::string_view failure, const std::error_code& error) {
  return fail(fmt::format("{}\n{}", failure, error.message()));
}

// The path is made absolute through the error-code overload, so a file system error comes back as
// a Result instead of an exception.
Result<fs::path> make_tool_scratch(const fs::path& source, std::string_view extension, std::string_view failure,
                                   const JobContext& job) {
  auto scratch = make_temp_output_path(source, extension, job);
  if (!scratch) return scratch.take_error();
  std::error_code ec;
  fs::path out = fs::absolute(*scratch, ec);
  if (ec) return failure_with_error(failure, ec);
  return out;
}

// `input` is what ffmpeg reads, while `source` decides the scratch path and the final name. They
// can differ when a tool feeds ffmpeg an intermediate file.
ConverterResult run_tool_into_place(const FfmpegArgs& plan, const fs::path& source, const fs::path& input,
                                    std::string_view extension, std::string_view suffix, std::string_view failure,
                                    float low, const JobContext& job) {
  auto out = make_tool_scratch(source, extension, failure, job);
  if (!out) return out.take_error();
  if (auto run = run_ffmpeg_conversion(plan, input, *out, job, failure, low, 1.0f); !run) return run.take_error();
  return place_tool_output(*out, source, suffix, extension, job);
}

// Full progress is reported only once the file is in place; a failed placement leaves the progress
// where it was.
ConverterResult place_tool_output(const fs::path& scratch, const fs::path& source, std::string_view suffix,
                                  std::string_view extension, const JobContext& job) {
  auto placed = place_output_file(scratch, source, suffix, extension, job);
  if (placed) job.report(1.0f);
  return placed;
}

// Gives a bitrate only when the source is below the format's cap, so a weak source is not encoded
// at a needlessly high rate. For MP3, a 128000 source passes and a 320000 one gives nothing.
// Nothing is also the answer when the format has no cap or no rate is known.
std::optional<std::uint64_t> keep_source_audio_bitrate(std::string_view label, const MediaStream& stream,
                                                       std::optional<std::uint64_t> container_rate, bool scale,
                                                       std::uint32_t target_channels) {
  const std::uint64_t cap = cap_of(label);
  if (cap == 0) return std::nullopt;
  // The stream's own rate comes first; the container's stands in only when the stream has none.
  std::optional<std::uint64_t> source = stream.bit_rate ? stream.bit_rate : container_rate;
  if (!source) return std::nullopt;
  double rate = static_cast<double>(*source);
  // Scales the rate with the channel count, within half and double. Stereo to mono turns 128000
  // into 64000; six channels to two would be a third but stops at 0.5. A channel count of 0 is
  // taken as 1, which avoids dividing by zero.
  if (scale) rate *= std::clamp(static_cast<double>(target_channels) / std::max<double>(stream.channels, 1), 0.5, 2.0);
  if (static_cast<double>(cap) > rate) return pick_audio_bitrate(label, rate);
  return std::nullopt;
}

// `index` counts from 0 and the name from 1. The number is padded to the width of `count`: index 6
// of 120 gives " 007". A count of 0 is treated as 1, so the width is one digit.
std::string format_padded_number(std::string_view stem, std::uint64_t index, std::uint64_t count,
                                  std::string_view extension) {
  const std::size_t digits = std::to_string(std::max<std::uint64_t>(count, 1)).size();
  return numbered_file_name(stem, fmt::format(" {:0{}}", index + 1, digits), 1, fmt::format(".{}", extension));
}

ConverterResult run_media_tool(const ToolRequest& request, const JobContext& job) {
  if (request.inputs.empty()) return fail("No file was given.");
  const auto& settings = request.settings;
  // Null stands for no settings and is passed on to the tools; any other value that is not an
  // object stops here.
  if (!settings.is_null() && !settings.is_object()) return fail("The settings for this tool are not valid.");
  const fs::path& source = request.inputs.front();
  const FileKind kind = kind_of_path(source);
  const std::string_view label = request.tool;
  // A GIF passes this check but matches neither block below, so only the two metadata tools accept
  // it.
  if (kind != FileKind::audio && kind != FileKind::video && kind != FileKind::gif) return not_available(label);
  // Checked before any tool starts, so a folder problem shows up before time is spent on encoding.
  if (auto folder = check_media_output_folder(source, job); !folder) return folder.take_error();

  // A name that matches nothing in this block falls through to the metadata tools and then to the
  // refusal at the end.
  if (kind == FileKind::audio) {
    if (label == "Trim") return trim_audio(source, settings, job);
    if (label == "Sound") return adjust_sound(source, settings, job);
    if (label == "Bleep") return bleep_audio(source, settings, job);
    if (label == "Compress") return compress_audio(source, settings, job);
    if (label == "Normalize") return normalize_loudness(source, settings, job);
    if (label == "Visualize") return make_visualizer_video(source, settings, job);
  }
  if (kind == FileKind::video) {
    if (label == "Trim") return trim_video(source, settings, job);
    // Null settings choose the same-format compression; an object, even an empty one, goes to
    // compress_video.
    if (label == "Compress")
      return settings.is_null() ? compress_video_same_format(source, "Compress", job) : compress_video(source, settings, job);
    if (label == "Normalize") return normalize_loudness(source, settings, job);
    if (label == "Edit") return edit_video(source, settings, job);
    if (label == "Mute") return mute_video(source, job);
    // Join alone receives the whole input list. Only the first file's kind has been checked by
    // now.
    if (label == "Join") return join_videos(request.inputs, job);
    if (label == "Frames") return save_video_frames(source, settings, job);
    if (label == "Redact") return redact_video(source, settings, job);
  }
  // Both metadata names share one function; the flag tells removal from editing.
  if (label == "Metadata") return edit_media_tags(source, settings, false, job);
  if (label == "Remove metadata") return edit_media_tags(source, settings, true, job);
  return not_available(label);
}

}  // namespace quorla
