// Reading ffprobe's JSON report. Nothing here trusts the report: every member may be missing or of
// another type, and each field then takes its default.
#include "av/media_info.h"
#include "core/budgets.h"
#include "formats/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quorla {
namespace {

using json = nlohmann::json;

// Null stands for both a missing key and a value that is not an object, so lookups can be chained
// without type checks. The pointer refers into the document and is valid only as long as that
// lives.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string read_text(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Accepts numeric strings too, since ffprobe writes many of its numbers in quotes.
std::optional<double> read_number(const json& object, const char* key) { return read_json_number(member(object, key)); }

// Casting a double outside the target's range is undefined, so the range is settled first: NaN and
// negatives give 0, large values the maximum, and fractions are cut, 1920.9 to 1920.
template <class T>
T saturate(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // The comparison must include equality: the 64-bit maximum rounds up to 2^64 as a double, which
  // no longer fits.
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

template <class T>
T read_unsigned(const json& object, const char* key) {
  auto v = read_number(object, key);
  return v ? saturate<T>(*v) : T{0};
}

// A rate of zero counts as unknown, so callers such as join_bitrate move on to their next source.
std::optional<std::uint64_t> read_bit_rate(const json& object) {
  auto v = read_number(object, "bit_rate");
  if (!v) return std::nullopt;
  auto rate = saturate<std::uint64_t>(*v);
  if (rate == 0) return std::nullopt;
  return rate;
}

// The first side data entry with a readable rotation decides; entries without one are passed over.
// The angle keeps its sign, so callers must expect values such as -90.
std::int32_t read_rotation(const json& stream) {
  const json* list = member(stream, "side_data_list");
  if (!list || !list->is_array()) return 0;
  for (const auto& entry : *list) {
    auto r = read_number(entry, "rotation");
    if (!r) continue;
    double v = std::round(*r);
    if (std::isnan(v)) return 0;
    v = std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(v);
  }
  return 0;
}

MediaStream read_stream(const json& s) {
  MediaStream m;
  m.index = read_unsigned<std::uint64_t>(s, "index");
  m.codec_type = read_text(s, "codec_type");
  m.codec_name = read_text(s, "codec_name");
  m.width = read_unsigned<std::uint32_t>(s, "width");
  m.height = read_unsigned<std::uint32_t>(s, "height");
  m.pix_fmt = read_text(s, "pix_fmt");
  static const json kNull;
  const json* avg = member(s, "avg_frame_rate");
  const json* real = member(s, "r_frame_rate");
  // The average rate is taken when it lies between 0 and 1000. "0/0" gives 0 and "90000/1" is too
  // high, so both fall back to r_frame_rate. That fallback is not range checked, which is why
  // join_videos tests the rate again.
  double rate = parse_frame_rate(avg ? *avg : kNull);
  m.frame_rate = rate > 0 && rate < 1000 ? rate : parse_frame_rate(real ? *real : kNull);
  m.color_transfer = read_text(s, "color_transfer");
  m.rotation = read_rotation(s);
  if (const json* disposition = member(s, "disposition")) {
    auto pic = read_number(*disposition, "attached_pic");
    m.attached_pic = pic && *pic > 0;
  }
  if (const json* list = member(s, "side_data_list"); list && list->is_array())
    m.dolby_vision = std::any_of(list->begin(), list->end(), is_dolby_vision_side_data);
  m.sample_rate = read_unsigned<std::uint32_t>(s, "sample_rate");
  m.channels = read_unsigned<std::uint32_t>(s, "channels");
  m.channel_layout = read_text(s, "channel_layout");
  m.sample_fmt = read_text(s, "sample_fmt");
  if (auto raw = read_number(s, "bits_per_raw_sample")) m.bits_per_sample = saturate<std::uint32_t>(*raw);
  else m.bits_per_sample = read_unsigned<std::uint32_t>(s, "bits_per_sample");
  m.bit_rate = read_bit_rate(s);
  // Left empty unless positive, which lets input_length fall back to the container's duration. A
  // start time may be negative, so that one only has to be finite.
  if (auto d = read_number(s, "duration"); d && *d > 0) m.duration = *d;
  if (auto t = read_number(s, "start_time"); t && std::isfinite(*t)) m.start_time = *t;
  if (const json* tags = member(s, "tags"); tags && tags->is_object()) m.tags = collect_media_tags(*tags);
  return m;
}

}  // namespace

// The whole text must be a number: "-1.5" gives -1.5, while "12abc", "+-2" and a lone sign give
// nothing. Spaces are not skipped here; read_json_number trims them beforehand.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, and no "nan(...)" payloads or hex forms are wanted.
  if (text.empty() || text.front() == '+' || text.front() == '-' || text.find('(') != std::string_view::npos)
    return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves the value untouched on a range error, so the exponent's sign tells which end
  // was passed: "1e-999" gives 0 and "1e999" infinity. Callers that need a finite number must test
  // for it.
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero, as a decimal reader would.
    bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                text.substr(text.find_first_of("eE") + 1).starts_with('-');
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> read_json_number(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return parse_decimal(trim_white_space(v->get_ref<const std::string&>()));
  return std::nullopt;
}

// "30000/1001" gives about 29.97 and a plain "25" gives 25. Zero means unknown.
double parse_frame_rate(const json& value) {
  if (!value.is_string()) return 0;
  std::string_view text = value.get_ref<const std::string&>();
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return parse_decimal(text).value_or(0);
  auto num = parse_decimal(text.substr(0, slash));
  auto den = parse_decimal(text.substr(slash + 1));
  // Written as a negation so that a NaN denominator is refused along with zero and negatives.
  if (!num || !den || !(*den > 0)) return 0;
  return *num / *den;
}

bool is_dolby_vision_side_data(const json& entry) {
  const json* type = member(entry, "side_data_type");
  return type && type->is_string() && type->get_ref<const std::string&>().find("DOVI") != std::string::npos;
}

// Keys keep their case here, and values that are not strings are dropped. Tags come out in key
// order, since the json object is sorted.
TagList collect_string_tags(const json& object) {
  TagList tags;
  if (!object.is_object()) return tags;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (it.value().is_string()) tags.emplace_back(it.key(), it.value().get<std::string>());
  return tags;
}

// Only ASCII letters are lowered; other bytes of a UTF-8 key stay as they are. Keys that differ
// only in case, such as "TITLE" and "title", end up as two entries with the same key.
TagList collect_media_tags(const json& object) {
  TagList tags = collect_string_tags(object);
  for (auto& [key, value] : tags)
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tags;
}

// Each element gives a row, even a malformed one, so a row's position matches the stream's
// position in the report.
std::vector<StreamTagRow> collect_stream_tag_rows(const json* streams) {
  std::vector<StreamTagRow> rows;
  if (!streams || !streams->is_array()) return rows;
  for (const auto& s : *streams) {
    StreamTagRow row;
    row.codec_type = read_text(s, "codec_type");
    // Stricter than read_stream: a quoted, fractional or negative index leaves the row's default
    // in place.
    if (const json* index = member(s, "index"); index && index->is_number_unsigned()) row.index = index->get<std::uint64_t>();
    else if (index && index->is_number_integer() && index->get<std::int64_t>() >= 0) row.index = index->get<std::uint64_t>();
    if (const json* tags = member(s, "tags")) row.tags = collect_string_tags(*tags);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The size is checked before parsing, which bounds the work and memory a report can cost. Parsing
// runs without exceptions, and valid JSON that is not an object gives empty details instead of an
// error.
Result<FfprobeDetails> parse_ffprobe_details(std::string_view report) {
  if (report.size() > kMediaReportBytes) return fail("This file could not be read.\nffprobe json: the report is too large");
  json root = json::parse(report, nullptr, false);
  if (root.is_discarded()) return fail("This file could not be read.\nffprobe json: the report is not JSON");
  FfprobeDetails details;
  if (root.is_object()) {
    if (auto format = root.find("format"); format != root.end() && format->is_object())
      if (auto tags = format->find("tags"); tags != format->end()) details.format_tags = collect_string_tags(*tags);
    if (auto streams = root.find("streams"); streams != root.end()) details.streams = collect_stream_tag_rows(&*streams);
    if (auto chapters = root.find("chapters"); chapters != root.end() && chapters->is_array())
      details.chapter_count = chapters->size();
  }
  return details;
}

Result<MediaInfo> parse_ffprobe_json(std::string_view output) {
  if (output.size() > kMediaReportBytes) return fail("This file could not be read.\nffprobe json: the report is too large");
  json root;
  try {
    // This overload throws on malformed text, and the parser's own message becomes the detail of
    // the failure.
    root = json::parse(output);
  } catch (const std::exception& e) {
    return fail(fmt::format("This file could not be read.\nffprobe json: {}", e.what()));
  }
  MediaInfo info;
  if (const json* streams = member(root, "streams"); streams && streams->is_array())
    for (const auto& s : *streams) info.streams.push_back(read_stream(s));
  // Static, so the reference below always has an object to bind to and the later lookups simply
  // find nothing.
  static const json kEmpty = json::object();
  const json* format_ptr = member(root, "format");
  const json& format = format_ptr && format_ptr->is_object() ? *format_ptr : kEmpty;
  if (auto d = read_number(format, "duration"); d && *d > 0) {
    info.duration = *d;
  } else {
    // Without a container duration the longest stream stands in: 9.8 and 10.2 give 10.2. NaN is
    // skipped because, once stored as the longest, it would make every later comparison false.
    std::optional<double> longest;
    if (const json* streams = member(root, "streams"); streams && streams->is_array())
      for (const auto& s : *streams)
        if (auto sd = read_number(s, "duration"); sd && !std::isnan(*sd) && (!longest || *sd > *longest)) longest = *sd;
    if (longest && *longest > 0) info.duration = longest;
  }
  info.bit_rate = read_bit_rate(format);
  if (const json* tags = member(format, "tags"); tags && tags->is_object()) info.tags = collect_media_tags(*tags);
  if (auto t = read_number(format, "start_time"); t && std::isfinite(*t)) info.start_time = *t;
  return info;
}

// An attached cover is also a video stream, so a song with artwork has no picture by this test.
// The pointer refers into info.streams and must not outlive it.
const MediaStream* find_video_stream(const MediaInfo& info) {
  for (const auto& s : info.streams)
    if (s.codec_type == "video" && !s.attached_pic) return &s;
  return nullptr;
}

const MediaStream* find_cover_art_stream(const MediaInfo& info) {
  for (const auto& s : info.streams)
    if (s.codec_type == "video" && s.attached_pic && (s.codec_name == "png" || s.codec_name == "mjpeg")) return &s;
  return nullptr;
}

// A stream whose channel count is zero or unreadable is left out, so a file with only such streams
// counts as silent. The pointers share the lifetime of info.streams.
std::vector<const MediaStream*> list_audio_streams(const MediaInfo& info) {
  std::vector<const MediaStream*> out;
  for (const auto& s : info.streams)
    if (s.codec_type == "audio" && s.channels != 0) out.push_back(&s);
  return out;
}

// Copies the streams so that the result can outlive the MediaInfo the pointers came from.
std::vector<MediaStream> collect_stream_copies(const std::vector<const MediaStream*>& streams) {
  std::vector<MediaStream> out;
  out.reserve(streams.size());
  for (const auto* s : streams) out.push_back(*s);
  return out;
}

// The two transfer names are PQ and HLG. Dolby Vision counts by its side data, whatever transfer
// the stream names.
bool is_hdr(const MediaStream& s) {
  return s.color_transfer == "smpte2084" || s.color_transfer == "arib-std-b67" || s.dolby_vision;
}

double video_start_delay(const MediaInfo& info) {
  const MediaStream* v = find_video_stream(info);
  if (!v || !v->start_time) return 0;
  return std::clamp(*v->start_time - info.start_time, 0.0, 10.0);
}

// The length counted from the first picture: 60 seconds with a delay of 1 gives 59. An unknown
// duration stays unknown and does not become zero.
std::optional<double> timeline_duration(const MediaInfo& info) {
  if (!info.duration) return std::nullopt;
  return std::max(*info.duration - video_start_delay(info), 0.0);
}

}  // namespace quorla
