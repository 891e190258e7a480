// The encoding stage. vips targets run once each; the HEIC and BMP targets prepare the picture
// and hand it to their writers; a TIFF gets its EXIF merged afterwards.
#include "image/encode.h"

#include <cstring>
#include <fcntl.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "core/file_kinds.h"
#include "image/bmp.h"
#include "image/byte_source.h"
#include "image/heic_enc.h"
#include "image/helper_runs.h"
#include "image/jpeg.h"
#include "image/tiff_meta.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

std::string clamped_quality(const EncodeOptions& options, int fallback) {
  if (!options.quality) return std::to_string(fallback);
  const int q = *options.quality;
  return std::to_string(q < 1 ? 1 : q > 100 ? 100 : q);
}

std::span<const std::uint8_t> without_exif_marker(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 5 && std::memcmp(bytes.data(), "Exif\0\0", 6) == 0) return bytes.subspan(6);
  return bytes;
}

// Flattens pictures with alpha (2 bands, 4 that are not CMYK) and anything over 4 bands.
bool needs_flatten(const VFileInfo& info) {
  return info.bands == 2 || info.bands > 4 || (info.bands == 4 && info.interpretation != 15);
}

Status flatten_if_needed(fs::path& current, VFileInfo& info, const ProgressSink& sink, ImageJob& job,
                         std::string_view failure_message) {
  if (!needs_flatten(info)) return {};
  auto flat = new_job_temp_path(job, "v");
  if (!flat) return flat.take_error();
  if (auto st = run_vips({"flatten", current.string(), flat->string(), "--background",
                          std::string(white_of_band_format(info.band_format))},
                         sink, failure_message);
      !st)
    return st;
  auto flat_info = read_vfile_info(*flat);
  if (!flat_info) return flat_info.take_error();
  current = *flat;
  info = std::move(*flat_info);
  return {};
}

Status save_heic(const fs::path& intermediate, const VFileInfo& info, const fs::path& output,
                 const EncodeOptions& options, const ProgressSink& sink, ImageJob& job, std::string_view failure_message) {
  auto png = flatten_to_png(intermediate, sink, job, failure_message);
  if (!png) return png.take_error();
  std::optional<std::vector<std::uint8_t>> exif, icc;
  if (!options.strip_metadata) {
    if (auto text = find_vfile_field(info, "exif-data"))
      if (auto bytes = decode_base64(*text)) exif = make_exif_with_normal_orientation(*bytes);
    if (auto text = find_vfile_field(info, "icc-profile-data")) icc = decode_base64(*text);
  }
  return encode_heic(*png, exif, icc, options.quality.value_or(85), output, sink);
}

Status save_bmp(const fs::path& intermediate, const fs::path& output, const ProgressSink& sink, ImageJob& job,
                std::string_view failure_message) {
  auto info = read_vfile_info(intermediate);
  if (!info) return info.take_error();
  fs::path current = intermediate;
  if (auto st = flatten_if_needed(current, *info, sink, job, failure_message); !st) return st;
  if (info->band_format != 0 || info->bands != 3) {
    auto srgb = new_job_temp_path(job, "v");
    if (!srgb) return srgb.take_error();
    if (auto st = run_vips({"colourspace", current.string(), srgb->string(), "srgb"}, sink, failure_message); !st) return st;
    current = *srgb;
  }
  if (is_cancelled(sink)) return fail(kCancelledText);
  return write_bmp_file(current, output);
}

}  // namespace

std::string_view white_of_band_format(std::uint32_t band_format) {
  if (band_format == 0 || band_format == 1) return "255";
  if (band_format == 2 || band_format == 3) return "65535";
  return "1";
}

std::optional<std::vector<std::string>> vips_save_arguments(std::string_view label, const std::string& in,
                                                            const std::string& out, const VFileInfo& info,
                                                            const EncodeOptions& options) {
  std::vector<std::string> args;
  if (label == "JPG") {
    args = {"jpegsave", in, out, "--Q", clamped_quality(options, 90), "--subsample-mode", "on", "--optimize-coding",
            "--background", std::string(white_of_band_format(info.band_format))};
  } else if (label == "PNG") {
    args = {"pngsave", in, out};
  } else if (label == "WEBP") {
    args = {"webpsave", in, out, "--Q", clamped_quality(options, 85)};
  } else if (label == "TIFF") {
    args = {"tiffsave", in, out, "--compression", "lzw", "--predictor", "horizontal"};
  } else if (label == "AVIF") {
    args = {"heifsave", in, out, "--compression", "av1", "--Q", clamped_quality(options, 60), "--effort", "4",
            "--bitdepth", "8"};
  } else {
    return std::nullopt;
  }
  if (options.strip_metadata) args.insert(args.end(), {"--keep", "none"});
  return args;
}

Status save_image_as(const fs::path& intermediate, const VFileInfo& info, std::string_view label, const fs::path& output,
                     const fs::path& source, const EncodeOptions& options, const ProgressSink& sink, ImageJob& job,
                     std::string_view failure_message) {
  if (auto args = vips_save_arguments(label, intermediate.string(), output.string(), info, options)) {
    if (auto st = run_vips(std::move(*args), sink, failure_message); !st) return st;
    if (label == "TIFF" && !options.strip_metadata) write_exif_into_tiff(source, &info, output);
    return {};
  }
  if (label == "HEIC") return save_heic(intermediate, info, output, options, sink, job, failure_message);
  if (label == "BMP") return save_bmp(intermediate, output, sink, job, failure_message);
  return fail(fmt::format("{}\nunknown target {}", failure_message, label));
}

Result<fs::path> flatten_to_png(const fs::path& intermediate, const ProgressSink& sink, ImageJob& job,
                                std::string_view failure_message) {
  auto info = read_vfile_info(intermediate);
  if (!info) return info.take_error();
  fs::path current = intermediate;
  if (auto st = flatten_if_needed(current, *info, sink, job, failure_message); !st) return st.take_error();
  auto png = new_job_temp_path(job, "png");
  if (!png) return png.take_error();
  if (auto st = run_vips({"pngsave", current.string(), png->string(), "--bitdepth", "8", "--compression", "1", "--keep",
                          "none"},
                         sink, failure_message);
      !st)
    return st.take_error();
  return std::move(*png);
}

void write_exif_into_tiff(const fs::path& source, const VFileInfo* info, const fs::path& tiff) {
  const std::string ext = lowercase_extension(source);
  if (ext == "tif" || ext == "tiff") {
    auto fd = open_fd(source, O_RDONLY);
    if (!fd) return;
    FileByteSource bytes(fd->get());
    (void)rewrite_tiff_metadata(tiff, bytes);
    return;
  }
  if (!info) return;
  const auto text = find_vfile_field(*info, "exif-data");
  if (!text) return;
  const auto decoded = decode_base64(*text);
  if (!decoded) return;
  MemoryByteSource bytes(without_exif_marker(*decoded));
  (void)rewrite_tiff_metadata(tiff, bytes);
}

std::vector<std::uint8_t> make_exif_with_normal_orientation(std::span<const std::uint8_t> exif) {
  const auto body = without_exif_marker(exif);
  std::vector<std::uint8_t> copy(body.begin(), body.end());
  set_tiff_orientation(copy, 1);
  return copy;
}

}  // namespace quorla
