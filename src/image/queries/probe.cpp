// The picture facts a tool window asks for first: BMP sizes from the file header, RAW sizes from
// LibRaw without unpacking, SVG sizes from the drawing, every other format from vipsheader.
#include "image/queries/probe.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "core/file_kinds.h"
#include "core/vendor.h"
#include "formats/unicode.h"
#include "image/helper_runs.h"
#include "image/job.h"
#include "image/jpeg.h"
#include "image/raw.h"
#include "image/svg.h"

namespace quorla {
namespace {

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> header_number(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 4294967295u) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::int32_t little_i32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                                   std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24);
}

std::uint32_t magnitude(std::int32_t value) {
  return value < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::uint32_t>(value);
}

// The headers of a JPEG up to its first scan are read here, not by a helper: the frame size,
// the EXIF orientation and the colour model are all vipsheader would tell of it. At most the first
// MiB is read; a file whose headers run longer, or that this reader does not take, goes to
// vipsheader.
std::optional<ImageHeader> read_jpeg_header_in_process(const std::filesystem::path& path, std::uint64_t bytes,
                                                       const std::string& format) {
  constexpr std::uint64_t kHeaderBudget = 1 << 20;
  if (bytes == 0) return std::nullopt;
  auto fd = open_fd(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  // Read in growing steps: most photos hold a few kilobytes before the scan, and a megabyte of fresh
  // memory costs more than the whole header.
  auto head = read_jpeg_head(fd->get(), static_cast<std::size_t>(std::min(bytes, kHeaderBudget)));
  if (!head) return std::nullopt;
  auto info = read_jpeg_info(head->bytes);
  // Only the frames (baseline, extended, progressive, arithmetic) and colour models (grey, YCbCr or
  // RGB, CMYK) the decoder behind vips takes; the rest is vipsheader's to judge.
  if (!info || (info->components != 1 && info->components != 3 && info->components != 4)) return std::nullopt;
  const std::uint8_t frame = info->frame_marker;
  if (frame != 0xC0 && frame != 0xC1 && frame != 0xC2 && frame != 0xC9 && frame != 0xCA) return std::nullopt;
  ImageHeader header{format, bytes, info->width, info->height, read_jpeg_orientation(*info), false};
  if (header.orientation >= 5) std::swap(header.width, header.height);
  return header;
}

}  // namespace

bool is_camera_raw_extension(std::string_view extension) {
  return std::ranges::find(camera_raw_extensions(), extension) != camera_raw_extensions().end();
}

Result<ImageHeader> parse_vipsheader_output(std::string_view text, std::string_view extension, std::string_view format) {
  auto field = [&](std::string_view name) -> std::optional<std::string_view> {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.size() > name.size() + 1 && line.starts_with(name) && line.substr(name.size(), 2) == ": ") {
        return trim_white_space(line.substr(name.size() + 2));
      }
      start = end + 1;
    }
    return std::nullopt;
  };
  ImageHeader header;
  header.format = std::string(format);
  const auto width = header_number(field("width"));
  const auto height = header_number(field("height"));
  if (!width || !height) return fail(fmt::format("This {} file could not be read.", format));
  header.width = *width;
  header.height = *height;
  if (auto page = header_number(field("page-height")); page && *page != 0 && *page < header.height) header.height = *page;
  const std::uint32_t bands = header_number(field("bands")).value_or(3);
  const bool cmyk = field("interpretation") == std::optional<std::string_view>("cmyk");
  if (extension != "heic" && extension != "heif" && extension != "avif") {
    if (auto o = header_number(field("orientation")); o && *o >= 1 && *o <= 8) header.orientation = *o;
  }
  if (header.orientation >= 5) std::swap(header.width, header.height);
  header.has_alpha = bands == 2 || bands >= 5 || (bands == 4 && !cmyk);
  return header;
}

Result<ImageHeader> read_image_header(const std::filesystem::path& path, const ProgressSink& sink) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  const std::uint64_t bytes = ec ? 0 : size;
  const std::string extension = lowercase_extension(path);
  const std::string format = format_display_name(path);

  if (extension == "svg") {
    auto data = read_image_file(path);
    if (!data) return data.take_error();
    auto tree = load_svg_tree(*data);
    if (!tree) return tree.take_error();
    const auto [width, height] = svg_render_size(*tree);
    return ImageHeader{"SVG", bytes, width, height, 1, true};
  }
  if (extension == "bmp") {
    auto data = read_image_file(path);
    if (!data) return data.take_error();
    if (data->size() < 26) return fail(fmt::format("This {} file could not be read.", format));
    const bool alpha = data->size() >= 29 && (*data)[28] == 32;
    return ImageHeader{format, bytes, magnitude(little_i32(*data, 18)), magnitude(little_i32(*data, 22)), 1, alpha};
  }
  if (is_camera_raw_extension(extension)) {
    auto handle = open_raw_file(path);
    if (!handle) return handle.take_error();
    auto raw_size = read_raw_output_size(*handle);
    if (!raw_size) return fail(fmt::format("This {} file could not be read.\n{}", format, raw_size.error()));
    return ImageHeader{format, bytes, raw_size->first, raw_size->second, 1, false};
  }

  if (extension == "jpg" || extension == "jpeg") {
    if (auto header = read_jpeg_header_in_process(path, bytes, format)) return *header;
  }

  auto program = vipsheader_path();
  if (!program) return program.take_error();
  auto run = run_logged_tool(*program, {"-a", path.string()}, sink);
  if (!run) return run.take_error();
  if (run->exit_code != 0)
    return fail(fmt::format("This {} file could not be read.\n{}", format, describe_read_failure(*run, {"-a", path.string()})));
  auto header = parse_vipsheader_output(run->stdout_text, extension, format);
  if (header) header->bytes = bytes;
  return header;
}

nlohmann::json image_header_json(const ImageHeader& header) {
  return {{"width", header.width},         {"height", header.height},       {"orientation", header.orientation},
          {"format", header.format},       {"has_alpha", header.has_alpha}, {"bytes", header.bytes}};
}

}  // namespace quorla
