/*
 * Reads the text output of ffprobe and ffmpeg into numbers, and converts SubRip text to cues and
 * back. The readers walk a view over the text line by line or block by block and skip what they
 * cannot parse, so one damaged line costs only its own value. Nothing is kept between calls, and
 * the writer's blank line after each cue is what the cue reader splits on.
 */
#include "av/helper_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "av/media_info.h"
#include "av/time_lists.h"
#include "formats/unicode.h"

namespace quorla {

// With base 1.4, the line "1.400000,1.320000,K__" adds 0 to both lists. A line with fewer than two
// commas, or with neither time readable, adds nothing.
KeyframeScan parse_packet_lines(std::string_view text, double base) {
  KeyframeScan scan;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "pts_time,dts_time,flags": a packet without a presentation time (B-frame AVI) has its decoding time.
    auto c1 = line.find(',');
    if (c1 == std::string_view::npos) continue;
    auto c2 = line.find(',', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    auto t = parse_decimal(trim_white_space(line.substr(0, c1)));
    if (!t || !std::isfinite(*t)) t = parse_decimal(trim_white_space(line.substr(c1 + 1, c2 - c1 - 1)));
    if (!t || !std::isfinite(*t)) continue;
    std::string_view flags = line.substr(c2 + 1);
    // Only the third field counts as flags; a K in a field after it must not mark a keyframe.
    flags = flags.substr(0, flags.find(','));
    scan.frame_times.push_back(*t - base);
    if (flags.find('K') != std::string_view::npos) scan.keyframe_times.push_back(*t - base);
  }
  // Packets arrive in decoding order, in which the presentation times of B-frames jump back and
  // forth, so the lists are ascending only after this.
  sort_f64_slice(scan.frame_times);
  sort_f64_slice(scan.keyframe_times);
  return scan;
}

namespace {

// A channel's values; past `cap` values, neighbours are merged (the louder kept) and later values
// are pooled the same way, so every value covers the same stretch of time.
struct PeakList {
  std::vector<double> values;
  std::size_t pool = 1;
  std::size_t pooled = 0;
  double pending = 0;

  void add(double v, std::size_t cap) {
    // The first value of a group replaces the old maximum; otherwise the peak of the group before
    // would leak into this one.
    pending = pooled == 0 ? v : std::max(pending, v);
    if (++pooled < pool) return;
    values.push_back(pending);
    pooled = 0;
    // With a cap of 4, the values 0.1, 0.4, 0.2, 0.3, 0.5 become 0.4, 0.3, 0.5, and from then on
    // two incoming values make one stored value. Merging in place works because the write index
    // never passes the read index. A cap of 0 keeps everything.
    if (cap != 0 && values.size() > cap) {
      std::size_t j = 0;
      for (std::size_t i = 0; i < values.size(); i += 2, ++j)
        values[j] = i + 1 < values.size() ? std::max(values[i], values[i + 1]) : values[i];
      values.resize(j);
      pool *= 2;
    }
  }
  // Stores a last group that is not full. Without it, the peaks at the very end of the sound would
  // be lost.
  void finish() {
    if (pooled > 0) values.push_back(pending);
    pooled = 0;
  }
};

}  // namespace

// Returns one list per channel, even for a channel without lines, and treats 0 channels as 1. For
// example, "lavfi.astats.2.Peak_level=-6.0206" adds 0.5 to the second list.
std::vector<std::vector<double>> read_peak_lines(std::string_view log, std::uint32_t channels, std::size_t cap) {
  const std::uint32_t k = std::max<std::uint32_t>(channels, 1);
  std::vector<PeakList> lists(k);
  constexpr std::string_view kTag = "lavfi.astats.";
  constexpr std::string_view kPeak = ".Peak_level=";
  while (!log.empty()) {
    auto nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    log = nl == std::string_view::npos ? std::string_view() : log.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto at = line.find(kTag);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + kTag.size());
    rest = rest.substr(0, rest.find(kTag));
    auto split = rest.find(kPeak);
    if (split == std::string_view::npos) continue;
    std::string_view number = rest.substr(0, split);
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    std::uint32_t channel = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), channel);
    // The whole text between the tags must be a number, which drops the "Overall" lines that
    // belong to no channel.
    if (number.empty() || ec != std::errc() || end != number.data() + number.size()) continue;
    if (channel == 0 || channel > k) continue;
    auto level = parse_decimal(trim_white_space(rest.substr(split + kPeak.size())));
    double value = 0;
    // Silence is reported as minus infinity and keeps the value 0. It is still added below,
    // because a skipped value would shift the later ones in time. Levels above 0 dB count as 1.
    if (level && std::isfinite(*level)) value = std::round(std::min(std::pow(10.0, *level / 20.0), 1.0) * 1000.0) / 1000.0;
    lists[channel - 1].add(value, cap);
  }
  std::vector<std::vector<double>> out;
  for (auto& l : lists) {
    l.finish();
    out.push_back(std::move(l.values));
  }
  return out;
}

// From a line such as "I: -23.0 LUFS" the key "I:" gives -23, as the number ends at the first
// white space. A line that has the key but no number does not end the search; the next lines are
// tried.
std::optional<double> find_summary_number(std::string_view text, std::string_view key) {
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.starts_with(key)) {
      std::string_view rest = trim_white_space(line.substr(key.size()));
      auto end = rest.find_first_of(" \t\r\n\v\f");
      if (auto v = parse_decimal(rest.substr(0, end)); v && !rest.empty()) return v;
    }
    if (nl == std::string_view::npos) return std::nullopt;
    text.remove_prefix(nl + 1);
  }
}

std::uint64_t sum_packet_size_lines(std::string_view text) {
  std::uint64_t sum = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim_white_space(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty()) continue;
    std::uint64_t value = 0;
    bool number = true;
    for (char c : line) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // The character tests come first, so the wrapped `d` of a character below '0' is never used.
      // The last test asks whether value * 10 + d would pass 64 bits, without computing it.
      if (c < '0' || c > '9' || value > (UINT64_MAX - d) / 10) {
        number = false;
        break;
      }
      value = value * 10 + d;
    }
    if (number) sum = value > UINT64_MAX - sum ? UINT64_MAX : sum + value;
  }
  return sum;
}

// "01:02:03,500" gives 3600 + 120 + 3.5 = 3723.5. Both colons are required, so "02:03,500" is
// refused. The comma becomes a point so that the seconds parse as a decimal.
std::optional<double> parse_srt_time(std::string_view text) {
  std::string t(trim_white_space(text));
  std::replace(t.begin(), t.end(), ',', '.');
  double parts[3];
  std::string_view rest = t;
  for (int i = 0; i < 3; ++i) {
    auto colon = rest.find(':');
    if (i < 2 && colon == std::string_view::npos) return std::nullopt;
    auto v = parse_decimal(rest.substr(0, colon));
    if (!v) return std::nullopt;
    parts[i] = *v;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::vector<SrtCue> parse_srt_cues(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Line ends are unified before the split, since two Windows line ends in a row contain no
    // "\n\n" and all cues would run together.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  std::vector<SrtCue> cues;
  std::string_view rest = text;
  while (true) {
    auto cut = rest.find("\n\n");
    std::string_view block = rest.substr(0, cut);
    std::vector<std::string_view> lines;
    while (true) {
      auto nl = block.find('\n');
      std::string_view line = block.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!trim_white_space(line).empty()) lines.push_back(line);
      if (nl == std::string_view::npos) break;
      block.remove_prefix(nl + 1);
    }
    // Lines above the timing, normally the cue's number, are ignored, and a block without a timing
    // line gives no cue.
    auto timing = std::find_if(lines.begin(), lines.end(), [](auto l) { return l.find("-->") != std::string_view::npos; });
    if (timing != lines.end()) {
      std::string_view t = *timing;
      auto arrow = t.find("-->");
      std::string_view end_text = t.substr(arrow + 3);
      end_text = end_text.substr(0, end_text.find("-->"));
      auto start = parse_srt_time(t.substr(0, arrow));
      auto end = parse_srt_time(end_text);
      // A cue needs both times to be readable, but their order is not checked: an end before the
      // start is passed on to the caller.
      if (start && end) {
        SrtCue cue{"", *start, *end};
        for (auto it = timing + 1; it != lines.end(); ++it) cue.text += (it == timing + 1 ? "" : "\n") + std::string(*it);
        cues.push_back(std::move(cue));
      }
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  return cues;
}

std::string format_srt_time(double t) {
  // Rounding to whole milliseconds comes before the split into fields, so 1.9996 becomes
  // "00:00:02,000" and the last field cannot reach 1000. Negative times and NaN become 0.
  double ms_d = std::round(std::max(t, 0.0) * 1000.0);
  std::uint64_t ms = std::isnan(ms_d) ? 0 : ms_d >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                                                            : static_cast<std::uint64_t>(ms_d);
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// Cues are numbered from 1 in the order given, whatever numbers they had in the file they were
// read from.
std::string format_srt_cues(const std::vector<SrtCue>& cues) {
  std::string out;
  for (std::size_t i = 0; i < cues.size(); ++i)
    out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, format_srt_time(cues[i].start), format_srt_time(cues[i].end),
                       cues[i].text);
  return out;
}

}  // namespace quorla
