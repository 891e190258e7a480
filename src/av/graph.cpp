/*
 * Builds the filter and chapter texts handed to ffmpeg and does the arithmetic behind them. The
 * graphs and the tempo chain are plain strings made from seconds or a speed, while the crop and
 * the time mapping return numbers that already respect the picture's edges and the kept segments.
 * Nothing here keeps state between calls, and only the removal of files touches the disk.
 */
#include "av/graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "av/ffmpeg.h"
#include "av/media_info.h"
#include "core/output.h"

namespace quorla {
namespace {

std::uint32_t floor_u32(double v) {
  // std::max returns its first argument when that is not a number, so a NaN reaches the test below
  // and becomes 0.
  v = std::floor(std::max(v, 0.0));
  if (std::isnan(v)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

// The lower of two bounds when the other is not a number.
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

std::int64_t rounded_ms(double seconds) {
  double ms = std::round(seconds * 1000.0);
  if (std::isnan(ms)) return 0;
  // The largest 64-bit integer has no exact double, so the test is against 2^63; casting that or
  // more would be undefined.
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace

// Cutting 10 to 20 ends the first picture part at 10 and starts the second at 20, while the sound
// parts end at 10.005 and start at 19.995. The crossfade overlaps them by 0.01, which uses up the
// extra sound, so sound and picture stay equally long.
std::pair<std::string, std::string> build_cut_out_graphs(double a, double b) {
  std::string video = fmt::format(
      "split[cx][cy];[cx]trim=end={},setpts=PTS-STARTPTS[c0];[cy]trim=start={},setpts=PTS-STARTPTS[c1];[c0][c1]concat="
      "n=2:v=1:a=0",
      format_number(a), format_number(b));
  std::string audio = fmt::format(
      "asplit[dx][dy];[dx]atrim=end={},asetpts=PTS-STARTPTS[d0];[dy]atrim=start={},asetpts=PTS-STARTPTS[d1];[d0][d1]"
      "acrossfade=d=0.01:c1=tri:c2=tri",
      format_number(a + 0.005), format_number(std::max(b - 0.005, 0.0)));
  return {video, audio};
}

void remove_files_quietly(const std::vector<std::filesystem::path>& files) {
  for (const auto& f : files) remove_file_quietly(f);
}

// Speed 3 gives "atempo=2,atempo=1.5" and 0.25 gives "atempo=0.5,atempo=0.5". The small margins in
// the loop tests keep a value of 2 or 0.5 as the last stage instead of splitting it again.
std::string build_atempo_chain(double speed) {
  double c = std::clamp(speed, 0.25, 4.0);
  std::string chain;
  auto add = [&](const std::string& stage) { chain += (chain.empty() ? "" : ",") + stage; };
  while (c > 2.000000001) {
    add("atempo=2");
    c /= 2;
  }
  while (c < 0.499999999) {
    add("atempo=0.5");
    c *= 2;
  }
  add("atempo=" + format_number(c));
  return chain;
}

// The corner is fixed before the length, because the length may only fill what is left beside it.
// With a width of 101 the even side is 100; x 95 moves back to 84, and a wanted width of 50
// shrinks to 16. A side of 16 or less puts the corner at 0 and takes the whole side.
CropBox even_crop(double x, double y, double w, double h, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t wd = width & ~1u, hd = height & ~1u;
  auto corner = [](double v, std::uint32_t side) {
    std::uint32_t c = floor_u32(v);
    c = std::min(c, side > 16 ? side - 16 : 0u);
    return c & ~1u;
  };
  auto length = [](double v, std::uint32_t side, std::uint32_t at) {
    std::uint32_t l = floor_u32(v) & ~1u;
    return std::clamp(l, std::min(16u, side), side - at);
  };
  CropBox box;
  box.x = corner(x, wd);
  box.y = corner(y, hd);
  box.w = length(w, wd, box.x);
  box.h = length(h, hd, box.y);
  return box;
}

// The segments must come in output order, since `offset` sums the lengths of those already passed,
// and the speed must not be 0. With segments 0-10 and 20-30 at speed 2, the range 5-25 gives 2.5-5
// and then 5-7.5, which are joined into one piece 2.5-7.5. Overlaps of 0.01 s or less are dropped,
// so a range can end up with no piece.
std::vector<MappedPiece> map_times_through_segments(const std::vector<std::pair<double, double>>& ranges,
                                                    const std::vector<std::pair<double, double>>& segments,
                                                    double speed) {
  std::vector<MappedPiece> out;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto [s, e] = ranges[i];
    double offset = 0;
    for (const auto& [a, b] : segments) {
      const double lo = max_of(s, a), hi = min_of(e, b);
      if (hi - lo > 0.01) {
        const double start = (lo - a + offset) / speed, end = (hi - a + offset) / speed;
        if (!out.empty() && out.back().range == i && std::abs(out.back().end - start) < 0.002) out.back().end = end;
        else out.push_back({i, start, end});
      }
      offset += std::max(b - a, 0.0);
    }
  }
  return out;
}

std::string escape_ffmetadata(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
    out += c;
  }
  return out;
}

std::string format_ffmetadata_chapters(const std::vector<Chapter>& chapters) {
  std::string out = ";FFMETADATA1\n";
  for (const auto& c : chapters)
    out += fmt::format("[CHAPTER]\nTIMEBASE=1/1000\nSTART={}\nEND={}\ntitle={}\n", rounded_ms(c.start), rounded_ms(c.end),
                       escape_ffmetadata(c.title));
  return out;
}

}  // namespace quorla
