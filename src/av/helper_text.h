// Readers of the text that ffprobe and ffmpeg print and of the SubRip files they write: the packet
// list of a frame scan, the packet sizes of a cover, the astats peak lines, the loudness summary, and SubRip cues (read and
// written). Pure functions over bounded text; nothing here trusts what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorla {

// Both lists ascending, in seconds on the timeline that starts with the first picture.
struct KeyframeScan {
  std::vector<double> frame_times;
  std::vector<double> keyframe_times;
};
// ffprobe's "pts_time,dts_time,flags" lines less `base`; a packet without a pts has its dts.
KeyframeScan parse_packet_lines(std::string_view text, double base);

// The per-channel peak levels (0..1) of ffmpeg's astats lines for channels 1..k. With `cap`, a list
// that passes it is halved (the louder of each pair kept) and later values are pooled alike.
std::vector<std::vector<double>> read_peak_lines(std::string_view log, std::uint32_t channels, std::size_t cap = 0);
// The first number after `key` at the start of a (trimmed) line of ffmpeg's loudness summary.
std::optional<double> find_summary_number(std::string_view text, std::string_view key);

// The sum of ffprobe's "packet=size" lines: each line that is an unsigned decimal (one leading "+"
// allowed) within 64 bits; other lines are skipped, the sum saturates.
std::uint64_t sum_packet_size_lines(std::string_view text);

struct SrtCue {
  std::string text;
  double start = 0;
  double end = 0;
};
std::optional<double> parse_srt_time(std::string_view text);
std::vector<SrtCue> parse_srt_cues(std::string_view text);
std::string format_srt_cues(const std::vector<SrtCue>& cues);
std::string format_srt_time(double seconds);

}  // namespace quorla
