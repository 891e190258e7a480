// Filter graphs and time helpers of the video and audio tools: the cut-out graphs, the tempo chain,
// the even crop box, moving times through kept segments, and the SubRip and chapter texts that
// carry subtitles and chapters over a cut.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "av/helper_text.h"
#include "av/time_lists.h"
#include "base/result.h"

namespace quorla {

// The video and audio graphs that remove [start, end]; the sound keeps 5 ms more on each side and
// crossfades over them.
std::pair<std::string, std::string> build_cut_out_graphs(double start, double end);
// Deletes the files (errors ignored) and hands the result on.
template <class T>
T remove_cut_temp_files(const std::vector<std::filesystem::path>& files, T result);
void remove_files_quietly(const std::vector<std::filesystem::path>& files);

// "atempo" stages within 0.5..2 whose product is the speed (clamped to 0.25..4).
std::string build_atempo_chain(double speed);

struct CropBox {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const CropBox&) const = default;
};
// An even box inside the even picture with sides of at least 16 (or the whole side when shorter).
CropBox even_crop(double x, double y, double w, double h, std::uint32_t width, std::uint32_t height);

// One piece of a range moved onto the output's timeline.
struct MappedPiece {
  std::size_t range = 0;
  double start = 0;
  double end = 0;
};
std::vector<MappedPiece> map_times_through_segments(const std::vector<std::pair<double, double>>& ranges,
                                                    const std::vector<std::pair<double, double>>& segments,
                                                    double speed);

// The ffmetadata text of chapters (times in milliseconds, titles escaped).
std::string format_ffmetadata_chapters(const std::vector<Chapter>& chapters);
std::string escape_ffmetadata(std::string_view text);

template <class T>
T remove_cut_temp_files(const std::vector<std::filesystem::path>& files, T result) {
  remove_files_quietly(files);
  return result;
}

}  // namespace quorla
