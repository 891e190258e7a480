/*
 * Changes or strips the tags of one media file and leaves the result as a new file. The settings
 * become a MetadataEdit, the file is probed and checked, and the edit then takes one of two roads:
 * the tag library works on a byte copy, or ffmpeg copies the streams with arguments built here. On
 * both roads the requested keys are checked before an output file is begun, so an unknown key ends
 * the job with nothing written. Removals are handled before new values on both.
 */
#include "av/media_tags.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "av/convert.h"
#include "av/ffmpeg.h"
#include "av/media_check.h"
#include "av/tag_file.h"
#include "av/tag_keys.h"
#include "av/tools.h"
#include "core/file_kinds.h"
#include "core/output.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::json;

// Counted in bytes for each value on its own, not in characters: 20000 bytes pass, 20001 are
// refused.
constexpr std::size_t kMaxValueBytes = 20000;

struct Container {
  std::string_view extension;
  std::string_view muxer;
};
// Matched exactly, so an extension has to come in lower case and without its dot. Several
// extensions may share a muxer, as "wmv" and "wma" share "asf".
constexpr Container kContainers[] = {{"webm", "webm"}, {"mp4", "mp4"},   {"m4v", "mp4"},   {"mov", "mov"},
                                     {"mkv", "matroska"}, {"avi", "avi"}, {"wmv", "asf"},   {"wma", "asf"},
                                     {"gif", "gif"},     {"mp3", "mp3"},   {"flac", "flac"}, {"m4a", "ipod"},
                                     {"ogg", "ogg"},     {"opus", "opus"}, {"wav", "wav"},   {"aiff", "aiff"},
                                     {"aif", "aiff"}};

// The only keys the stream copy sets. They must stay in lower case here, because is_container_key
// lowers the asked key before comparing.
constexpr std::string_view kContainerKeys[] = {"title", "genre", "artist", "comment", "album", "description", "date",
                                               "copyright"};
// Written as empty values on each output stream when everything is removed.
constexpr std::string_view kClearedStreamKeys[] = {"handler_name", "language", "encoder", "creation_time",
                                                   "vendor_id",    "title",    "comment"};

Error settings_invalid(std::string_view reason) {
  return fail(fmt::format("The metadata settings are not valid.\n{}", reason));
}
Error unknown_field(std::string_view key) { return fail(fmt::format("Unknown field \"{}\".", key)); }
Error cannot_change(std::string_view key) { return fail(fmt::format("The field \"{}\" cannot be changed.", key)); }

// Touches only A to Z, so the bytes of multi-byte UTF-8 characters stay as they are and no locale
// has a say.
std::string tag_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_container_key(std::string_view key) {
  const std::string lower = tag_ascii_lower(key);
  for (auto k : kContainerKeys)
    if (k == lower) return true;
  return false;
}

// "stream:<index>:<tag>": the index as an unsigned decimal (one leading "+" allowed) and the tag key.
std::optional<std::pair<std::uint64_t, std::string_view>> split_stream_key(std::string_view key) {
  // The key must begin with "stream:"; the caller checks that, and substr would throw on a key
  // shorter than the prefix.
  std::string_view rest = key.substr(std::string_view("stream:").size());
  // The first colon after the prefix ends the index, so the tag may hold colons itself:
  // "stream:1:a:b" gives 1 and "a:b". The tag is a view into the key and lives only as long as the
  // key does.
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(0, colon);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With index 1844674407370955161 a next digit 5 still
    // fits, giving exactly UINT64_MAX, while a 6 is refused.
    if (index > (UINT64_MAX - d) / 10) return std::nullopt;
    index = index * 10 + d;
  }
  return std::pair{index, rest.substr(colon + 1)};
}

// Writes the edit into a byte copy of an audio file the tag library reads.
ConverterResult edit_with_tag_library(const fs::path& path, const MetadataEdit& edit, const JobContext& job) {
  AudioTagEdit tags;
  tags.remove_all = edit.remove_all;
  for (const auto& key : edit.remove) {
    // "cover" stands for the pictures rather than a text property, so it must be caught before the
    // lookup below.
    if (key == "cover") {
      tags.remove_pictures = true;
      continue;
    }
    auto property = property_of_tag_key(key);
    if (!property) return unknown_field(key);
    tags.remove.push_back(std::move(*property));
  }
  for (const auto& [key, value] : edit.set) {
    if (!is_editable_tag_key(key)) return cannot_change(key);
    tags.set.emplace_back(key, value);
  }

  // Every key has been checked by now, so a refused edit leaves no scratch file behind.
  const std::string ext = lowercase_extension(path);
  auto scratch = make_temp_output_path(path, ext, job);
  if (!scratch) return scratch.take_error();
  std::error_code ec;
  fs::copy_file(path, *scratch, fs::copy_options::none, ec);
  if (ec) {
    remove_file_quietly(*scratch);
    return fail(fmt::format("The tags in this file could not be changed.\n{}", ec.message()));
  }
  // The copy above cannot be interrupted and may take long on a large file, so a cancel is looked
  // for once it ends.
  if (is_cancelled(job)) {
    remove_file_quietly(*scratch);
    return fail(kCancelledText);
  }
  // Edits the scratch copy in place; the source is not opened for writing.
  if (auto applied = apply_audio_tag_edit(*scratch, tags); !applied) {
    remove_file_quietly(*scratch);
    return applied.take_error();
  }
  return place_tool_output(*scratch, path, media_output_suffix("Metadata"), ext, job);
}

}  // namespace

Result<MetadataEdit> read_metadata_edit(const json& settings, bool remove_all) {
  MetadataEdit edit;
  // A true from the caller cannot be undone by the settings. Settings that are neither null nor an
  // object add nothing to the edit.
  edit.remove_all = remove_all || settings.is_null();
  if (!settings.is_object()) return edit;
  // A "remove_all" that is not a boolean is ignored, whereas a list or value of the wrong type
  // further down is an error.
  if (!remove_all)
    if (auto flag = settings.find("remove_all"); flag != settings.end() && flag->is_boolean()) edit.remove_all = *flag;
  if (auto list = settings.find("remove"); list != settings.end() && !list->is_null()) {
    if (!list->is_array()) return settings_invalid("remove is not a list");
    for (const auto& key : *list) {
      if (!key.is_string()) return settings_invalid("remove has a non-text key");
      edit.remove.push_back(key.get<std::string>());
    }
  }
  if (auto set = settings.find("set"); set != settings.end() && !set->is_null()) {
    if (!set->is_object()) return settings_invalid("set is not an object");
    // The library's default JSON object keeps its keys sorted, which gives `set` the byte order
    // that MetadataEdit states.
    for (auto it = set->begin(); it != set->end(); ++it) {
      if (!it->is_string()) return settings_invalid("set has a non-text value");
      const auto& value = it->get_ref<const std::string&>();
      // A value becomes part of an ffmpeg argument, and a process argument ends at its first NUL
      // byte.
      if (value.size() > kMaxValueBytes || value.find('\0') != std::string::npos)
        return settings_invalid("a value is too long");
      edit.set.emplace_back(it.key(), value);
    }
  }
  return edit;
}

std::optional<std::string_view> tag_copy_container(std::string_view extension) {
  for (const auto& c : kContainers)
    if (c.extension == extension) return c.muxer;
  return std::nullopt;
}

std::optional<std::string_view> tag_copy_container(std::string_view extension, const MediaInfo& info) {
  auto container = tag_copy_container(extension);
  // An empty optional also compares unequal to "ipod", so an unknown extension leaves here with
  // nothing.
  if (container != "ipod") return container;
  // What ffmpeg's "ipod" muxer holds; an M4A of any other codec (E-AC-3, FLAC, Opus, MP3 ...) is
  // written by the "mp4" muxer, which holds every codec an M4A carries.
  constexpr std::string_view kIpodCodecs[] = {"aac", "alac", "ac3", "h264", "mpeg4", "png", "mjpeg", "mov_text"};
  // One foreign codec is enough to switch: AAC with a PNG cover stays "ipod", Opus with the same
  // cover gives "mp4". Streams of other types, such as data, have no say.
  for (const MediaStream& s : info.streams) {
    if (s.codec_type != "audio" && s.codec_type != "video" && s.codec_type != "subtitle") continue;
    if (std::find(std::begin(kIpodCodecs), std::end(kIpodCodecs), s.codec_name) == std::end(kIpodCodecs)) return "mp4";
  }
  return container;
}

Result<std::vector<std::string>> build_tag_copy_args(const MediaInfo& info, const FfprobeDetails& details,
                                                     const MetadataEdit& edit, std::string_view container) {
  bool drop_cover = edit.remove_all;
  for (const auto& key : edit.remove)
    if (key == "cover") drop_cover = true;

  std::vector<std::string> args;
  std::vector<std::uint64_t> kept;  // source index of each output stream
  // ffmpeg numbers output streams in the order of the -map options, so the position in `kept` is
  // the output number. If stream 0 is a dropped cover and stream 1 the sound, `kept` is {1} and
  // the sound is output 0.
  for (const MediaStream& s : info.streams) {
    const bool keep = s.codec_type == "audio" || s.codec_type == "subtitle" || s.codec_type == "attachment" ||
                      (s.codec_type == "video" && !(s.attached_pic && drop_cover));
    if (!keep) continue;
    args.insert(args.end(), {"-map", fmt::format("0:{}", s.index)});
    kept.push_back(s.index);
  }
  // Reached, for example, when the cover is removed from a file that holds nothing else.
  if (kept.empty()) return fail("This file has nothing Quorla can keep.");
  args.insert(args.end(), {"-c", "copy"});

  if (edit.remove_all) {
    // Drops the tags and chapters ffmpeg would otherwise carry over; the bitexact flags keep it
    // from adding its own encoder tags. Keys in `edit.remove` are not looked at on this branch,
    // but `edit.set` still applies below.
    args.insert(args.end(), {"-map_metadata", "-1", "-map_chapters", "-1", "-fflags", "+bitexact", "-flags:v",
                             "+bitexact", "-flags:a", "+bitexact"});
    for (std::size_t n = 0; n < kept.size(); ++n)
      for (auto key : kClearedStreamKeys) args.insert(args.end(), {fmt::format("-metadata:s:{}", n), fmt::format("{}=", key)});
  } else {
    for (const auto& key : edit.remove) {
      if (key == "chapters") {
        args.insert(args.end(), {"-map_chapters", "-1"});
      } else if (key == "cover") {
        // the picture streams were left out above
      } else if (key.starts_with("stream:")) {
        auto parts = split_stream_key(key);
        if (!parts) return unknown_field(key);
        const auto [index, tag] = *parts;
        std::optional<std::size_t> output;
        // Keys name source streams while -metadata:s: wants output numbers, so the index is
        // translated through `kept`.
        for (std::size_t n = 0; n < kept.size(); ++n)
          if (kept[n] == index) output = n;
        const StreamTagRow* row = nullptr;
        for (const auto& r : details.streams)
          if (r.index == index) row = &r;
        // Compared byte for byte with the tags as written, so "title" does not match "TITLE".
        const bool has_tag = row && std::any_of(row->tags.begin(), row->tags.end(),
                                                [&](const auto& t) { return t.first == tag; });
        if (!output || !has_tag) return unknown_field(key);
        args.insert(args.end(), {fmt::format("-metadata:s:{}", *output), fmt::format("{}=", tag)});
      } else {
        const bool present = std::any_of(details.format_tags.begin(), details.format_tags.end(),
                                         [&](const auto& t) { return t.first == key; });
        if (!present) return unknown_field(key);
        // An empty value makes ffmpeg delete the tag.
        args.insert(args.end(), {"-metadata", fmt::format("{}=", key)});
      }
    }
  }
  // Comes after the removals because ffmpeg applies -metadata options in order: a key both removed
  // and set ends with the new value.
  for (const auto& [key, value] : edit.set) {
    if (!is_container_key(key)) return cannot_change(key);
    args.insert(args.end(), {"-metadata", fmt::format("{}={}", tag_ascii_lower(key), value)});
  }
  // Moves the index to the front of the file, an option that only the MP4 family of muxers knows.
  if (container == "mp4" || container == "mov" || container == "ipod") args.insert(args.end(), {"-movflags", "+faststart"});
  // ffmpeg 5.1 writes FLAC and TrueHD into MP4 only when asked to.
  const bool experimental = std::any_of(info.streams.begin(), info.streams.end(), [](const MediaStream& s) {
    return s.codec_type == "audio" && (s.codec_name == "flac" || s.codec_name == "truehd");
  });
  if (container == "mp4" && experimental) args.insert(args.end(), {"-strict", "experimental"});
  return args;
}

// Files whose tag holds less than what describes them: M4A keeps a track's language and handler
// name in its track boxes, WMA a stream's language in its header, AIFF its name, author, copyright
// and annotation in chunks of their own. Stripping all of it is the stream copy's work (it rewrites
// those), not the tag library's.
bool described_beyond_the_tag(std::string_view extension) {
  return extension == "m4a" || extension == "wma" || extension == "aiff" || extension == "aif";
}

ConverterResult edit_media_tags(const fs::path& path, const json& settings, bool remove_all, const JobContext& job) {
  auto edit = read_metadata_edit(settings, remove_all);
  if (!edit) return edit.take_error();
  auto probed = probe_media(path, job);
  if (!probed) return probed.take_error();
  // Neither road decodes: a copy of a file without sound or picture would be saved as if whole.
  if (auto whole = check_probed_media(*probed, job); !whole) return whole.take_error();
  const std::string ext = lowercase_extension(path);
  // An M4A whose title is set goes to the tag library, but one to be stripped of everything goes
  // on to ffmpeg.
  if (can_read_audio_tags(probed->path) && !(edit->remove_all && described_beyond_the_tag(ext)))
    return edit_with_tag_library(probed->path, *edit, job);

  const auto container = tag_copy_container(ext, probed->info);
  if (!container) return fail("Quorla cannot change the details of this file.");
  // A second report is needed because the tags in the probed info have lower-cased keys, and
  // removals are matched against keys as written.
  auto details = read_ffprobe_details(probed->path, job.cancel_flag);
  if (!details) return details.take_error();
  auto args = build_tag_copy_args(probed->info, *details, *edit, *container);
  if (!args) return args.take_error();
  FfmpegArgs plan;
  plan.holds = main_content(probed->path, probed->info);
  plan.duration = probed->info.duration;
  plan.output_args = std::move(*args);
  // Named outright, since the extension alone would not tell an M4A that needs "mp4" from one that
  // "ipod" can hold.
  plan.muxer = std::string(*container);
  const FfmpegJob task{path, probed->path, ext, std::string(media_output_suffix("Metadata")),
                      "The details of this file could not be changed."};
  return run_media_job(task, plan, job);
}

}  // namespace quorla
