// The Compress tool: the window's settings, the qualities per format, one encode at one quality,
// the sixteen-piece sample that stands for a large photo in the target search, the colour count
// test for PNG targets, and the tool itself (fixed path, one encode, or the target search).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/progress.h"
#include "image/job.h"

namespace quorla {

struct CompressSettings {
  bool has_target = false;
  std::uint64_t target = 0;  // bytes
  bool has_max_side = false;
  std::uint32_t max_side = 0;  // 16..65535
  bool strong = false;
};

struct CompressQualities {
  std::uint8_t balanced = 0, strong = 0, ceiling = 0;
};

struct CompressSample {
  std::filesystem::path path;  // a .v scratch file of the job
  double factor = 1.0;         // whole picture / sample
};

Result<CompressSettings> read_compress_settings(const nlohmann::json& settings, std::uint64_t source_size);
// By exact lower-case extension; nothing for formats that cannot be compressed.
std::optional<CompressQualities> compress_qualities(std::string_view extension);
// "8" at quality 50 and above, "4" from 30, "2" from 15, else "1".
std::string_view png_palette_depth(std::uint8_t quality);

// Writes `output` from the intermediate at quality q; gives the bytes written.
Result<std::uint64_t> encode_compressed_image(const std::filesystem::path& input, std::string_view extension,
                                              std::uint8_t quality, const std::filesystem::path& output,
                                              const ProgressSink& sink, ImageJob& job);

// The crop origins of a large photo's sixteen 256 x 256 pieces along one side of `length` pixels.
std::uint64_t compress_sample_origin(std::uint64_t index, std::uint64_t length);
// A photo at least 1024 on both sides and above 4,000,000 pixels is sampled; any other is copied.
Result<CompressSample> make_compress_sample(const std::filesystem::path& input, const ProgressSink& sink,
                                            ImageJob& job, std::string_view failure_message);

// False as soon as a 257th colour shows; unreadable pixels count as many colours.
bool has_at_most_256_colours(const std::filesystem::path& input);

// The "Compress" tool on one photo: "<stem> compressed.<ext>".
Result<std::filesystem::path> run_compress_tool(const nlohmann::json& settings, ImageJob& job);

}  // namespace quorla
