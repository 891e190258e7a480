// The rows of the metadata window: the "File" group from ffprobe and the file system, then either
// the tag library's tags (audio files it reads) or ffprobe's container tags, stream tags, chapters
// and cover picture (everything else).
#include "av/details.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "av/ffmpeg.h"
#include "av/media_check.h"
#include "av/tag_file.h"
#include "av/tag_keys.h"
#include "core/file_kinds.h"
#include "core/process.h"
#include "core/vendor.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::json;

// The container tags shown as editable. Keys must be lower case, because ffprobe_groups compares
// them with a lower-cased tag name; the table serves both to label tags the file has and to add
// empty rows for those it lacks.
struct ContainerField {
  std::string_view key;
  std::string_view label;
};
constexpr ContainerField kContainerFields[] = {{"title", "Title"},     {"artist", "Artist"},
                                               {"album", "Album"},     {"date", "Date"},
                                               {"genre", "Genre"},     {"comment", "Comment"},
                                               {"description", "Description"}, {"copyright", "Copyright"}};

// Touches only the 26 ASCII capitals, whatever the locale, so the bytes of multi-byte UTF-8
// characters in a tag name pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string spaced(std::string_view key) {
  std::string out(key);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// The JSON library reads this list as an object because every element is a pair that starts with a
// string.
json group(std::string_view name, json fields) { return {{"name", name}, {"fields", std::move(fields)}}; }

// Width and height are swapped for a quarter turn, so the size is the one seen on playback. A
// rotation of -90 leaves -90 after the remainder, becomes 90 by adding 180, and 1920x1080 is
// written 1080x1920; 270 also ends at 90, while 180 ends at 0 and swaps nothing.
std::string picture_text(const MediaStream& s) {
  std::uint32_t width = s.width, height = s.height;
  int turn = s.rotation % 180;
  if (turn < 0) turn += 180;
  if (turn == 90) std::swap(width, height);
  return fmt::format("{} {}x{}, {:.3f} fps{}", s.codec_name, width, height, s.frame_rate, is_hdr(s) ? ", HDR" : "");
}

// A file size as the tool pages write sizes: "{n} bytes" under 1,000, whole kilobytes under
// 1,000,000, megabytes (one decimal below 10,000,000), then gigabytes with one decimal.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  // Adding 500 before the integer division rounds to the nearest kilobyte: 1,499 bytes give 1 KB,
  // 1,500 give 2 KB.
  if (bytes < 1000000) return fmt::format("{} KB", (bytes + 500) / 1000);
  const double b = static_cast<double>(bytes);
  if (bytes < 10000000) return fmt::format("{:.1f} MB", b / 1e6);
  if (bytes < 1000000000) return fmt::format("{:.0f} MB", b / 1e6);
  return fmt::format("{:.1f} GB", b / 1e9);
}

// Rows whose source is absent are left out, so only "Format" is certain to be there. None of these
// rows can be edited or removed, since they describe the file rather than its tags.
json file_group(const fs::path& path, const MediaInfo& info) {
  json fields = json::array();
  std::string ext = lowercase_extension(path);
  fields.push_back(make_detail_field("file.format", "Format", ascii_upper(ext), false, false));
  if (info.duration) {
    // The video's start delay is taken off the container's duration; a delay longer than the
    // duration gives 0 instead of a negative length.
    const double length = std::max(*info.duration - video_start_delay(info), 0.0);
    fields.push_back(make_detail_field("file.length", "Length", format_media_length(length), false, false));
  }
  struct stat st {};
  // A failing stat drops the size row and nothing else.
  if (::stat(path.c_str(), &st) == 0)
    fields.push_back(make_detail_field("file.size", "Size", size_text(static_cast<std::uint64_t>(st.st_size)), false,
                                       false));
  if (const MediaStream* video = find_video_stream(info))
    fields.push_back(make_detail_field("file.video", "Picture", picture_text(*video), false, false));
  // Only the first audio stream is described, however many the file has.
  if (auto sounds = list_audio_streams(info); !sounds.empty())
    fields.push_back(make_detail_field(
        "file.audio", "Sound",
        fmt::format("{} {} Hz, {} {}", sounds.front()->codec_name, sounds.front()->sample_rate,
                    sounds.front()->channels, sounds.front()->channels == 1 ? "channel" : "channels"),
        false, false));
  return group("File", std::move(fields));
}

// Builds the groups for audio files from the tag library's report: "Sound" when a bitrate or depth
// is known, "Tags" in every case, "Pictures" when at least one is counted.
Result<json> audio_tag_groups(const fs::path& path) {
  auto report = read_audio_tags(path);
  if (!report) return fail(fmt::format("The tags in this file could not be read.\n{}", report.error()));
  json groups = json::array();
  json sound = json::array();
  if (report->bitrate_kbps)
    sound.push_back(make_detail_field("file.bitrate", "Bitrate", fmt::format("{} kbps", *report->bitrate_kbps), false,
                                      false));
  if (report->bits_per_sample)
    sound.push_back(make_detail_field("file.depth", "Bit depth", fmt::format("{} bit", *report->bits_per_sample), false,
                                      false));
  if (!sound.empty()) groups.push_back(group("Sound", std::move(sound)));

  json tags = json::array();
  // Names already given a row. A file can carry several tags holding the same item; the first one
  // met wins and later values are not shown. The same list then tells which editable fields are
  // still missing.
  std::vector<std::string> shown;
  std::size_t pictures = 0;
  for (const AudioTag& tag : report->tags) {
    // Pictures are summed over all tags, including a tag whose items are all skipped as
    // duplicates.
    pictures += tag.pictures;
    for (const AudioTagItem& item : tag.items) {
      if (std::find(shown.begin(), shown.end(), item.name) != shown.end()) continue;
      shown.push_back(item.name);
      tags.push_back(make_detail_field(item.name, item_key_label(item.name), item.value,
                                       is_editable_tag_key(item.name), true));
    }
  }
  // Editable fields the file lacks get an empty row so that they can be filled in; they are not
  // removable, as there is nothing to remove.
  for (const auto& field : editable_tag_fields())
    if (std::find(shown.begin(), shown.end(), field.key) == shown.end())
      tags.push_back(make_detail_field(field.key, field.label, "", true, false));
  groups.push_back(group("Tags", std::move(tags)));
  if (pictures > 0)
    groups.push_back(group(
        "Pictures", json::array({make_detail_field("cover", "Cover art",
                                                   fmt::format("{} picture{}", pictures, pictures == 1 ? "" : "s"),
                                                   false, true)})));
  return groups;
}

Result<json> ffprobe_groups(const fs::path& path, const MediaInfo& info, const ProgressSink& sink) {
  auto details = read_ffprobe_details(path, sink.cancel_flag);
  if (!details) return details.take_error();
  json tags = json::array(), location = json::array(), streams = json::array(), other = json::array();
  for (const auto& [key, value] : details->format_tags) {
    // Matching ignores case, but the row keeps the key as the file spells it. "TITLE" gets the
    // label "Title" and is editable; "major_brand" matches nothing, is labelled "major brand" and
    // is read-only, though still removable.
    const std::string lower = ascii_lower(key);
    const ContainerField* standard = nullptr;
    for (const auto& field : kContainerFields)
      if (field.key == lower) standard = &field;
    json row = make_detail_field(key, standard ? std::string(standard->label) : spaced(key), value, standard != nullptr,
                                 true);
    // Tags that tell a place go to their own group, recognised by a part of the name in any case.
    const bool is_location = lower.find("location") != std::string::npos || lower.find("gps") != std::string::npos ||
                             lower.find("iso6709") != std::string::npos;
    (is_location ? location : tags).push_back(std::move(row));
  }
  // Each standard field without a tag gets an empty editable row, so the "Tags" group below is
  // never empty.
  for (const auto& field : kContainerFields) {
    const bool present = std::any_of(details->format_tags.begin(), details->format_tags.end(),
                                     [&](const auto& tag) { return ascii_lower(tag.first) == field.key; });
    if (!present) tags.push_back(make_detail_field(field.key, field.label, "", true, false));
  }
  // The key keeps ffprobe's index from 0 while the label counts from 1: "handler_name" on audio
  // stream 0 has the key "stream:0:handler_name" and the label "audio 1: handler name".
  for (const auto& stream : details->streams)
    for (const auto& [key, value] : stream.tags)
      streams.push_back(make_detail_field(fmt::format("stream:{}:{}", stream.index, key),
                                          fmt::format("{} {}: {}", stream.codec_type, stream.index + 1, spaced(key)),
                                          value, false, true));
  if (details->chapter_count > 0)
    other.push_back(make_detail_field("chapters", "Chapters", std::to_string(details->chapter_count), false, true));
  if (find_cover_art_stream(info)) other.push_back(make_detail_field("cover", "Cover art", "1 picture", false, true));

  json groups = json::array({group("Tags", std::move(tags))});
  if (!location.empty()) groups.push_back(group("Location", std::move(location)));
  if (!streams.empty()) groups.push_back(group("Streams", std::move(streams)));
  if (!other.empty()) groups.push_back(group("Other", std::move(other)));
  return groups;
}

}  // namespace

json make_detail_field(std::string_view key, std::string_view label, std::string_view value, bool editable,
                       bool removable) {
  return {{"key", key}, {"label", label}, {"value", value}, {"editable", editable}, {"removable", removable}};
}

// Rounding comes before the split into units, so 3599.6 becomes 3600 and reads "1:00:00", not
// "59:60". Negative lengths count as 0.
std::string format_media_length(double seconds) {
  const double rounded = std::round(std::max(seconds, 0.0));
  // Converting a double that does not fit the integer type is undefined, so huge and infinite
  // values are replaced by a fixed maximum before the cast.
  const auto total = rounded >= 1e15 ? std::uint64_t{999999999999999} : static_cast<std::uint64_t>(rounded);
  if (total < 3600) return fmt::format("{}:{:02}", total / 60, total % 60);
  return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

bool can_read_audio_tags(const fs::path& path) {
  return kind_of_path(path) == FileKind::audio && audio_tags_readable(path);
}

Result<FfprobeDetails> read_ffprobe_details(const fs::path& path, const CancelFlag& cancel) {
  auto run = run_ffprobe({"-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters"},
                         absolute_media_path(path), cancel);
  if (!run) return run.take_error();
  // A run that ended without an exit code is a failure too, so the code is tested for presence
  // before it is compared.
  if (!run->exit_code || *run->exit_code != 0) return fail(fmt::format("This file could not be read.\n{}", stderr_tail(*run)));
  return parse_ffprobe_details(run->stdout_text);
}

// Probes, checks the probed media, then collects the groups; the first step that fails ends the
// query with its error, and no partial answer is given. The "File" group comes first. Files
// outside the tag library's reach are read by ffprobe a second time, now with chapters.
Result<json> read_media_details(const fs::path& path, const ProgressSink& sink) {
  auto probed = probe_media(path, sink);
  if (!probed) return probed.take_error();
  if (auto whole = check_probed_media(*probed, sink); !whole) return whole.take_error();
  json groups = json::array({file_group(probed->path, probed->info)});
  auto rest = can_read_audio_tags(probed->path) ? audio_tag_groups(probed->path)
                                                : ffprobe_groups(probed->path, probed->info, sink);
  if (!rest) return rest.take_error();
  for (auto& g : *rest) groups.push_back(std::move(g));
  return json{{"groups", std::move(groups)}};
}

}  // namespace quorla
