// "Remove metadata" and the default "Compress": a cleaned or re-encoded copy of a photo in its own
// format, placed beside the source under the tool's name. The source is only ever read.
#include "image/photo_copies.h"

#include <fcntl.h>
#include <initializer_list>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "image/container.h"
#include "image/encode.h"
#include "image/exif.h"
#include "image/heif_reader.h"
#include "image/helper_runs.h"
#include "image/jpeg.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// One new file from several pieces, in order; the message of `write_file_or_error` on failure.
Status write_pieces_or_error(const fs::path& path, std::initializer_list<std::span<const std::uint8_t>> pieces) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) return fail(fmt::format("Could not save the file.\n{}: {}", path_text(path), fd.error()));
  for (const auto& piece : pieces)
    if (auto st = write_all(fd->get(), piece.data(), piece.size()); !st)
      return fail(fmt::format("Could not save the file.\n{}: {}", path_text(path), st.error()));
  return {};
}

Result<fs::path> resave_tiff_without_metadata(ImageJob& job, const fs::path& output) {
  const ProgressSink& sink = job.context;
  constexpr std::string_view failure = "Could not remove the metadata.";
  std::string input = add_all_pages_option(job.input, sink);
  if (input == job.input.string()) {
    const auto orientation = read_vips_header_number(job.input, "orientation", sink);
    if (orientation && *orientation >= 2) {
      auto upright = new_job_temp_path(job, "v");
      if (!upright) return upright.take_error();
      if (auto st = run_vips({"autorot", input, upright->string()}, sink, failure); !st) return st.take_error();
      input = upright->string();
    }
  }
  if (auto st = run_vips({"tiffsave", input, output.string(), "--keep", "icc", "--compression", "lzw", "--predictor",
                          "horizontal"},
                         sink, failure);
      !st)
    return st.take_error();
  return output;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_photo_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kLargestMetadataFile)
    return fail(make_unreadable_file_error(path, fmt::format("the file is larger than {} MB", kLargestMetadataFile >> 20)));
  return read_image_file(path);
}

std::string make_unreadable_structure_message(const fs::path& source) {
  return fmt::format("This {} file could not be read.\nunrecognised file structure", format_display_name(source));
}

Result<fs::path> remove_image_metadata(ImageJob& job) {
  const std::string ext = lowercase_extension(job.source);
  auto output = new_output_temp_path(job, ext);
  if (!output) return output.take_error();

  const bool lossless_container =
      ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "webp" || ext == "heic" || ext == "heif" || ext == "avif";
  if (lossless_container) {
    auto bytes = read_photo_file(job.input);
    if (!bytes) return bytes.take_error();
    std::optional<std::vector<std::uint8_t>> clean;
    if (ext == "jpg" || ext == "jpeg") {
      // The scans (nearly all of a photo) are written straight from the source's bytes.
      auto plan = plan_jpeg_strip(*bytes);
      if (!plan) return fail(make_unreadable_structure_message(job.source));
      const std::span<const std::uint8_t> scans(bytes->data() + plan->scan_start, plan->scan_end - plan->scan_start);
      if (auto st = write_pieces_or_error(*output, {plan->head, scans}); !st) return st.take_error();
    } else if (ext == "png") {
      clean = strip_png_metadata(*bytes);
    } else if (ext == "webp") {
      clean = strip_webp_metadata(*bytes);
    } else if (auto info = parse_heif(*bytes)) {
      blank_heif_metadata_items(*info, *bytes);
      clean = std::move(*bytes);
    }
    if (ext != "jpg" && ext != "jpeg") {
      if (!clean) return fail(make_unreadable_structure_message(job.source));
      if (auto st = write_file_or_error(*output, *clean); !st) return st.take_error();
    }
  } else if (ext == "tif" || ext == "tiff") {
    if (auto done = resave_tiff_without_metadata(job, *output); !done) return done.take_error();
  } else if (ext == "bmp") {
    return fail("BMP files carry no metadata, so there is nothing to remove.");
  } else {
    return fail(fmt::format("This {} file could not be read.\nunknown type {}", format_display_name(job.source), ext));
  }
  if (is_cancelled(job.context)) return fail(kCancelledText);
  return place_image_output(job, *output, tool_suffix("Remove metadata"), ext);
}

std::optional<std::vector<std::string>> compress_preset_arguments(std::string_view ext, const std::string& input,
                                                                  const std::string& output) {
  if (ext == "jpg" || ext == "jpeg")
    return std::vector<std::string>{"jpegsave", input, output, "--Q", "75", "--subsample-mode", "on", "--optimize-coding",
                                    "--trellis-quant", "--overshoot-deringing", "--quant-table", "3"};
  if (ext == "webp") return std::vector<std::string>{"webpsave", input, output, "--Q", "70"};
  if (ext == "avif")
    return std::vector<std::string>{"heifsave", input,       output, "--compression", "av1", "--Q", "45",
                                    "--effort", "4",         "--bitdepth", "8"};
  if (ext == "tif" || ext == "tiff")
    return std::vector<std::string>{"tiffsave", input, output, "--compression", "deflate", "--predictor", "horizontal"};
  if (ext == "png") return std::vector<std::string>{"pngsave", input, output, "--palette", "--bitdepth", "8"};
  return std::nullopt;
}

Result<fs::path> compress_image(ImageJob& job) {
  const std::string ext = lowercase_extension(job.source);
  auto output = new_output_temp_path(job, ext);
  if (!output) return output.take_error();
  if (ext == "bmp") return fail("BMP files cannot be compressed. Convert to PNG instead.");
  const bool all_pages = ext == "webp" || ext == "tif" || ext == "tiff";
  const std::string input = all_pages ? add_all_pages_option(job.input, job.context) : job.input.string();
  auto args = compress_preset_arguments(ext, input, output->string());
  if (!args) return fail(fmt::format("Could not compress this file.\nunknown type {}", ext));
  if (auto st = run_vips(std::move(*args), job.context, "Could not compress this file."); !st) return st.take_error();
  if (ext == "tif" || ext == "tiff") write_exif_into_tiff(job.input, nullptr, *output);
  return place_image_output(job, *output, tool_suffix("Compress"), ext);
}

}  // namespace quorla
