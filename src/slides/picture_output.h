// A presentation as pictures drawn by our own renderer, one 1920-pixel-wide PNG or JPEG per slide
// drawn: one file for one slide, else a folder of numbered pictures named after the source. The job
// thread draws the slides as SVG one after the other while up to four picture workers rasterise,
// encode and write them; everything lands in a hidden scratch file or folder, moved into place only
// when every slide succeeded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_context.h"
#include "base/result.h"

namespace quorla {

inline constexpr std::uint32_t kSlidePictureWidth = 1920;

// `extension` is "jpg" or "png".
ConverterResult convert_slides_to_pictures(std::vector<std::uint8_t> file, const std::filesystem::path& source,
                                           std::string_view extension, const JobContext& job);

// "deck 01.png": the stem, a space, the position + 1 padded to the digits of the count, the extension.
std::string slide_picture_name(std::string_view stem, std::uint64_t position, std::uint64_t count,
                               std::string_view extension);

// min(logical processors, 4); 2 when the count cannot be had.
unsigned slide_picture_worker_count(unsigned logical_processors);

}  // namespace quorla
