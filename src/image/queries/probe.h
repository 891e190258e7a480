// The "probe" query: a picture's shown size, orientation, transparency, format name and file size,
// read without decoding pixels (SVG files excepted: they are parsed to learn their drawing size).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/progress.h"

namespace quorla {

struct ImageHeader {
  std::string format;      // "SVG", else the extension's display name ("JPG", "TIFF", "PNG")
  std::uint64_t bytes = 0;  // 0 when the file system cannot tell
  std::uint32_t width = 0;  // as shown, after the orientation
  std::uint32_t height = 0;  // one page's height for a file of several pages
  std::uint32_t orientation = 1;
  bool has_alpha = false;
};

Result<ImageHeader> read_image_header(const std::filesystem::path& path, const ProgressSink& sink);

// {"width","height","orientation","format","has_alpha","bytes"}.
nlohmann::json image_header_json(const ImageHeader& header);

// The header fields of `vipsheader -a` output; "This <format> file could not be read." without a
// usable width and height. `extension` is lower case.
Result<ImageHeader> parse_vipsheader_output(std::string_view text, std::string_view extension, std::string_view format);

bool is_camera_raw_extension(std::string_view extension);

}  // namespace quorla
