#include "av/audio_args.h"

#include "av/media_check.h"
#include "formats/unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quorla {
namespace {

constexpr std::array<std::uint64_t, 14> kMp3Steps = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 9> kMp3Rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The layouts Opus stores (its surround mapping, in channel count order from 1): a source of 3 to 8
// channels gets the one of its own count, so a 4.0 source stays four channels (quad) rather than
// being spread to 5.0, which is what ffmpeg picks as "closest" out of the whole list.
constexpr std::string_view kOpusLayouts[] = {"mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1"};

// For sound whose channels have no names, by count: a layout naming each channel full-range where
// ffmpeg's guess for the count holds an LFE (2.1, 5.1, 6.1, 7.1); "" where the guess has none.
constexpr std::string_view kFullRangeLayouts[] = {"", "", "3.0", "", "", "6.0", "7.0", "octagonal"};

std::uint64_t audio_to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The tags an audio output carries: the source's name on the left, what is written on the right.
struct TagName {
  std::string_view key;
  std::string_view written;
};
constexpr TagName kTagNames[] = {
    {"title", "title"},         {"artist", "artist"},           {"album", "album"},
    {"album_artist", "album_artist"}, {"albumartist", "album_artist"}, {"album artist", "album_artist"},
    {"date", "date"},           {"year", "date"},               {"track", "track"},
    {"tracknumber", "track"},   {"disc", "disc"},               {"discnumber", "disc"},
    {"genre", "genre"},         {"composer", "composer"},       {"comment", "comment"},
    {"copyright", "copyright"},
};

bool is_float_sound(const MediaStream& s) {
  return (s.sample_fmt.size() >= 3 && (s.sample_fmt.starts_with("flt") || s.sample_fmt.starts_with("dbl"))) ||
         (s.codec_name.size() >= 5 && s.codec_name.starts_with("pcm_f"));
}

std::string pcm_codec(const MediaStream& s, bool keep_depth, std::string_view endian) {
  if (keep_depth && is_float_sound(s)) return fmt::format("pcm_f32{}", endian);
  if (keep_depth && s.bits_per_sample > 16) return fmt::format("pcm_s24{}", endian);
  return fmt::format("pcm_s16{}", endian);
}

bool has_visible_text(std::string_view value) { return !trim_white_space(value).empty(); }

void add(std::vector<std::string>& out, std::initializer_list<std::string> items) {
  out.insert(out.end(), items.begin(), items.end());
}


// The bit rates libvorbis's managed modes take for one and two channels, by sample rate (whole
// kbit/s, measured with ffmpeg 5.1 and libvorbis 1.3.7: outside them its setup fails, "encoder setup
// failed", as a Compress of a mono 44.1 kHz sound of 50 kbit/s asked 30 did). Past 50 kHz no managed
// mode exists: only a quality is asked there.
struct VorbisRates {
  std::uint32_t sample_rate;
  std::uint32_t low[2];
  std::uint32_t high[2];
};
constexpr VorbisRates kVorbisRates[] = {
    {8000, {8, 12}, {41, 83}},      {11025, {12, 16}, {49, 99}},    {16000, {16, 24}, {99, 199}},
    {22050, {16, 31}, {89, 179}},   {32000, {31, 37}, {189, 379}},  {44100, {32, 46}, {239, 499}},
    {50000, {32, 46}, {239, 499}},
};

// The "-b:a" or "-q:a" of a Vorbis encode of `kbps` kbit/s: one and two channels are kept within the
// range their sample rate takes (between two measured rates, within both); past 50 kHz, the quality
// whose rate at 44.1 kHz comes nearest below; more channels as asked.
std::vector<std::string> vorbis_rate_args(std::uint64_t kbps, std::uint32_t channels, std::uint32_t sample_rate) {
  if (channels == 0 || channels > 2) return {"-b:a", fmt::format("{}k", kbps)};
  const std::size_t c = channels - 1;
  if (sample_rate > kVorbisRates[std::size(kVorbisRates) - 1].sample_rate) {
    // Per channel at 44.1 kHz, of qualities -1 to 10.
    constexpr std::uint32_t kPerChannel[] = {23, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 250};
    int quality = -1;
    for (int q = 0; q < static_cast<int>(std::size(kPerChannel)); ++q)
      if (kPerChannel[q] * channels <= kbps) quality = q - 1;
    return {"-q:a", std::to_string(quality)};
  }
  std::uint32_t low = 0, high = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t i = 0; i < std::size(kVorbisRates); ++i) {
    const VorbisRates& r = kVorbisRates[i];
    const bool at = r.sample_rate == sample_rate;
    const bool below = r.sample_rate < sample_rate && (i + 1 == std::size(kVorbisRates) || kVorbisRates[i + 1].sample_rate > sample_rate);
    const bool above = r.sample_rate > sample_rate && (i == 0 || kVorbisRates[i - 1].sample_rate < sample_rate);
    if (at || below || above) {
      low = std::max(low, r.low[c]);
      high = std::min(high, r.high[c]);
    }
  }
  if (low > high) return {"-b:a", fmt::format("{}k", kbps)};
  return {"-b:a", fmt::format("{}k", std::clamp<std::uint64_t>(kbps, low, high))};
}

}  // namespace

std::string default_layout_name(std::uint32_t channels) {
  if (channels >= 1 && channels <= std::size(kOpusLayouts)) return std::string(kOpusLayouts[channels - 1]);
  return "";
}

std::string channel_layout_name(const MediaStream& s) {
  std::string_view layout = s.channel_layout;
  if (layout.empty() || layout == "unknown") return default_layout_name(s.channels);
  if (layout.find(" channels") == std::string_view::npos) return std::string(layout);
  const auto open = layout.find('('), close = layout.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) return default_layout_name(s.channels);
  return std::string(layout.substr(open + 1, close - open - 1));
}

std::string name_unnamed_channels(const MediaStream& s, std::string_view label) {
  if (!(s.channel_layout.empty() || s.channel_layout == "unknown") || s.channels < 3 || s.channels > 8) return "";
  // WAV, AIFF and FLAC store any layout; the others are read by their count (Vorbis, Opus and AAC
  // put an LFE among six or more), and three is 3.0 in all of them.
  const bool any = label == "WAV" || label == "AIFF" || label == "FLAC";
  if (!any && s.channels != 3) return "";
  const std::string_view layout = kFullRangeLayouts[s.channels - 1];
  return layout.empty() ? "" : fmt::format("channelmap=channel_layout={}", layout);
}

bool says_mixed_down(std::string_view label) { return label != "MP3" && label != "WMA"; }

std::string mixed_down_note(std::uint32_t channels) {
  return fmt::format("Its {} channels were mixed down to 8.", channels);
}

std::uint32_t mp3_sample_rate(std::uint32_t r) {
  for (auto rate : kMp3Rates)
    if (r == rate) return r;
  if (r == 0) return 48000;
  return r % 11025 == 0 ? 44100 : 48000;
}

std::uint32_t wma_frame_samples(std::uint32_t rate) { return rate <= 16000 ? 512 : rate <= 22050 ? 1024 : 2048; }

std::uint32_t aac_sample_rate(std::uint32_t r) { return r != 0 && r % 11025 == 0 ? 44100 : 48000; }

std::uint64_t snap_bitrate_up(std::string_view label, double rate) {
  const double k = std::ceil(rate / 1000.0);
  const std::uint64_t up = std::isnan(k) ? 8 : std::max<std::uint64_t>(audio_to_u64(k), 8);
  if (label != "MP3") return (up % 8 == 0 ? up : (up / 8 + 1) * 8) * 1000;
  for (auto step : kMp3Steps)
    if (step >= up) return step * 1000;
  return 320000;
}

std::uint64_t snap_bitrate_down(std::string_view label, double rate) {
  const std::uint64_t down = audio_to_u64(std::floor(rate / 1000.0));
  if (label != "MP3") return std::max<std::uint64_t>(down / 8 * 8, 8) * 1000;
  std::uint64_t step_down = 32;
  for (auto step : kMp3Steps)
    if (step <= down) step_down = step;
  return step_down * 1000;
}

std::uint64_t pick_audio_bitrate(std::string_view label, double rate) {
  const std::uint64_t up = snap_bitrate_up(label, rate), down = snap_bitrate_down(label, rate);
  return rate - static_cast<double>(down) > static_cast<double>(up) - rate ? up : down;
}

Result<FfmpegArgs> build_audio_output_args(const MediaInfo& info, std::string_view label,
                                           const AudioOutputOptions& options) {
  auto sounds = list_audio_streams(info);
  if (sounds.empty()) return fail("This file has no sound to convert.");
  const MediaStream& s = *sounds.front();
  FfmpegArgs args;
  auto& out = args.output_args;
  add(out, {"-map", fmt::format("0:{}", s.index)});

  const MediaStream* cover = (label == "MP3" || label == "M4A" || label == "FLAC") ? find_cover_art_stream(info) : nullptr;
  if (cover) add(out, {"-map", fmt::format("0:{}", cover->index), "-c:v", "copy", "-disposition:v:0", "attached_pic"});
  else out.push_back("-vn");
  add(out, {"-sn", "-dn", "-map_metadata", "-1"});

  // Container tags first, so they win over the stream's; the first non-blank value of a name is kept.
  const std::string tag_key = (label == "OGG" || label == "OPUS") ? "-metadata:s:a:0" : "-metadata";
  std::vector<std::string_view> kept;
  auto consider = [&](const TagList& tags) {
    for (const auto& [key, value] : tags) {
      for (const auto& name : kTagNames) {
        if (name.key != key) continue;
        if (std::find(kept.begin(), kept.end(), name.written) != kept.end() || !has_visible_text(value)) break;
        kept.push_back(name.written);
        add(out, {tag_key, fmt::format("{}={}", name.written, value)});
        break;
      }
    }
  };
  consider(info.tags);
  consider(s.tags);

  // What lies before the start is left out (media_check.h): containers that keep timestamps would
  // otherwise hide it, or (Ogg) write a file no reader opens. Every road then agrees on what the
  // sound holds.
  std::vector<std::string> chain = {kTrimBeforeStart};
  if (const std::string named = name_unnamed_channels(s, label); !named.empty()) chain.push_back(named);
  if (options.audio_filter) chain.push_back(*options.audio_filter);
  // More than 8 channels go to 7.1 first for every target that holds no more (the resampler alone
  // cannot mix channels without names), after the tool's own filter too; MP3 and WMA then take
  // stereo from it. Opus stores 3 to 8 channels in the layout of their own count. Vorbis stores
  // more, but names no order past 8, which players read as they please: it is mixed down as well.
  const bool fold = !options.channels && s.channels > 8 && label != "WAV" && label != "AIFF";
  if (fold || (label == "OPUS" && !options.channels && s.channels >= 3 && !options.audio_filter))
    chain.push_back(opus_layout_filter(s.channels, s.channel_layout));
  if (fold && says_mixed_down(label)) args.notes.push_back(mixed_down_note(s.channels));
  const std::uint32_t rate = options.sample_rate.value_or(s.sample_rate);
  if (label == "WMA") {
    // The resampler takes only named layouts here, and what ffmpeg reads from a WMA has none (nor
    // has the sound loudnorm gives back): the channels are named first.
    const std::uint32_t count = fold ? 8 : options.channels.value_or(s.channels);
    chain.push_back(fmt::format("aformat=channel_layouts={}",
                                fold || options.channels ? default_layout_name(count) : channel_layout_name(s)));
    // A decoder gives nothing back for the first frame of ffmpeg's WMA, which its encoder fills with
    // the first samples: without a frame of silence before them, every WMA lost its first 46 ms
    // and one shorter than that held no sound at all.
    const std::uint32_t r = mp3_sample_rate(rate);
    chain.push_back(fmt::format("aresample={}", r));
    chain.push_back(fmt::format("adelay=delays={}S:all=1", wma_frame_samples(r)));
  }
  std::string filter;
  for (const auto& f : chain) filter += (filter.empty() ? "" : ",") + f;
  add(out, {"-af", filter});

  const std::string b = options.bitrate ? fmt::format("{}k", std::max<std::uint64_t>(*options.bitrate / 1000, 8)) : "";
  const bool downmix = !options.channels && s.channels >= 3;
  if (label == "MP3") {
    args.muxer = "mp3";
    add(out, {"-c:a", "libmp3lame"});
    if (options.bitrate) add(out, {"-b:a", b});
    else add(out, {"-q:a", "2"});
    add(out, {"-ar", std::to_string(mp3_sample_rate(rate)), "-id3v2_version", "3"});
    if (downmix) add(out, {"-ac", "2"});
  } else if (label == "M4A") {
    args.muxer = "ipod";
    add(out, {"-ar", std::to_string(aac_sample_rate(rate)), "-movflags", "+faststart"});
    args.aac_outputs = {0};
  } else if (label == "WAV") {
    args.muxer = "wav";
    add(out, {"-c:a", pcm_codec(s, options.keep_depth, "le"), "-rf64", "auto"});
  } else if (label == "OGG") {
    args.muxer = "ogg";
    add(out, {"-c:a", "libvorbis"});
    if (options.bitrate) {
      const std::uint32_t channels = fold ? 8 : options.channels.value_or(s.channels);
      for (auto& a : vorbis_rate_args(std::max<std::uint64_t>(*options.bitrate / 1000, 8), channels, rate)) out.push_back(a);
    } else {
      add(out, {"-q:a", "5"});
    }
  } else if (label == "WMA") {
    args.muxer = "asf";
    add(out, {"-c:a", "wmav2", "-b:a", options.bitrate ? b : "192k", "-ar", std::to_string(mp3_sample_rate(rate))});
    if (downmix) add(out, {"-ac", "2"});
  } else if (label == "OPUS") {
    args.muxer = "opus";
    add(out, {"-c:a", "libopus", "-b:a", options.bitrate ? b : "128k", "-ar", "48000"});
  } else if (label == "FLAC") {
    args.muxer = "flac";
    bool wide = s.bits_per_sample > 16 || (options.keep_depth && is_float_sound(s));
    add(out, {"-c:a", "flac", "-sample_fmt", wide ? "s32" : "s16"});
    if (options.compression_level) add(out, {"-compression_level", std::to_string(*options.compression_level)});
  } else if (label == "AIFF") {
    args.muxer = "aiff";
    add(out, {"-c:a", pcm_codec(s, options.keep_depth, "be"), "-write_id3v2", "1"});
  } else {
    return fail(fmt::format("Quorla cannot convert this file to {}.", label));
  }
  if (options.sample_rate && (label == "WAV" || label == "OGG" || label == "FLAC" || label == "AIFF"))
    add(out, {"-ar", std::to_string(*options.sample_rate)});
  if (options.channels) add(out, {"-ac", std::to_string(*options.channels)});

  args.holds = MediaContent::sound;
  args.duration = options.duration ? options.duration : info.duration;
  args.aac_bitrate = options.bitrate ? fmt::format("{}k", *options.bitrate / 1000) : "192k";
  return args;
}

std::string opus_layout_filter(std::uint32_t channels, std::string_view layout) {
  if (channels >= 1 && channels <= std::size(kOpusLayouts))
    return fmt::format("aformat=channel_layouts={}", kOpusLayouts[channels - 1]);
  // Named channels the resampler places in 7.1 itself; channels without names it cannot mix at all
  // ("Rematrix is needed"): they are spread over the seven full-range channels in turn, each
  // channel of 7.1 the average of its share (the LFE, band-limited by players, gets none).
  if (!layout.empty() && layout != "unknown") return "aformat=channel_layouts=7.1";
  constexpr std::array<std::uint32_t, 7> kFullRange = {0, 1, 2, 4, 5, 6, 7};
  std::array<std::string, 8> sums;
  for (std::uint32_t i = 0; i < channels; ++i) {
    std::string& sum = sums[kFullRange[i % kFullRange.size()]];
    sum += fmt::format("{}c{}", sum.empty() ? "" : "+", i);
  }
  std::string pan = "pan=7.1";
  for (std::uint32_t o = 0; o < sums.size(); ++o)
    if (!sums[o].empty()) pan += fmt::format("|c{}<{}", o, sums[o]);
  return pan;
}

Result<FfmpegArgs> convert_audio_default(const MediaInfo& info, std::string_view label) {
  return build_audio_output_args(info, label, AudioOutputOptions{});
}

}  // namespace quorla
