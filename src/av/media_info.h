// What ffprobe says a media file holds: the container's duration, bit rate, start time and tags, and
// one record per stream, read from ffprobe's JSON report. Plain values and pure functions; the
// pickers hand out pointers into the streams of the record they were given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorla {

// (key, value) pairs in ascending byte order of the keys as ffprobe wrote them.
using TagList = std::vector<std::pair<std::string, std::string>>;

struct MediaStream {
  std::uint64_t index = 0;
  std::string codec_type;  // "video", "audio", "subtitle", ...
  std::string codec_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pix_fmt;
  double frame_rate = 0;
  std::string color_transfer;
  std::int32_t rotation = 0;  // degrees, ffprobe's sign
  bool attached_pic = false;
  bool dolby_vision = false;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::string channel_layout;
  std::string sample_fmt;
  std::uint32_t bits_per_sample = 0;
  std::optional<std::uint64_t> bit_rate;
  std::optional<double> duration;
  std::optional<double> start_time;
  TagList tags;  // keys lower-cased
};

struct MediaInfo {
  std::optional<double> duration;
  std::optional<std::uint64_t> bit_rate;
  std::vector<MediaStream> streams;
  TagList tags;  // keys lower-cased
  double start_time = 0;
};

// One row of the stream tags of the file details: the tags exactly as written.
struct StreamTagRow {
  std::string codec_type;
  std::uint64_t index = 0;
  TagList tags;
};

// The tags of a file as its details show them (ffprobe with -show_chapters).
struct FfprobeDetails {
  TagList format_tags;                // text tags as written, in byte order of the keys
  std::vector<StreamTagRow> streams;  // one per stream, in order
  std::size_t chapter_count = 0;
};

// ffprobe's standard output to a MediaInfo. Fails only when the text is not one JSON value.
Result<MediaInfo> parse_ffprobe_json(std::string_view output);

// The container's text tags, the stream tag rows and the chapter count of ffprobe's report.
Result<FfprobeDetails> parse_ffprobe_details(std::string_view output);

// A number as ffprobe writes it (a JSON number, or text such as "44100"); nothing when absent or unreadable.
std::optional<double> read_json_number(const nlohmann::json* value);
// A rate such as "30000/1001"; 0 when it gives none.
double parse_frame_rate(const nlohmann::json& value);
// Whether a "side_data_list" entry marks Dolby Vision.
bool is_dolby_vision_side_data(const nlohmann::json& entry);
TagList collect_media_tags(const nlohmann::json& object);   // keys ASCII lower-cased
TagList collect_string_tags(const nlohmann::json& object);  // keys as written
std::vector<StreamTagRow> collect_stream_tag_rows(const nlohmann::json* streams);

// The main picture (not a cover), the cover picture (png or mjpeg), the streams with sound.
const MediaStream* find_video_stream(const MediaInfo& info);
const MediaStream* find_cover_art_stream(const MediaInfo& info);
std::vector<const MediaStream*> list_audio_streams(const MediaInfo& info);
// Copies of the streams, in the same order.
std::vector<MediaStream> collect_stream_copies(const std::vector<const MediaStream*>& streams);

// Whether a picture stream is HDR: PQ or HLG transfer, or Dolby Vision.
bool is_hdr(const MediaStream& stream);
// How much later than the container the main picture starts, 0..10 s.
double video_start_delay(const MediaInfo& info);
// The length shown on a timeline that starts with the first picture.
std::optional<double> timeline_duration(const MediaInfo& info);

// A decimal number with an optional sign, fraction and exponent, or inf / infinity / nan in any case;
// the whole text must be the number.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace quorla
