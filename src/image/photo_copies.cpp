// "Remove metadata" and the default "Compress": a cleaned or re-encoded copy of a photo in its own
// format, placed beside the source under the tool's name. The source is only ever read.
#include "image/photo_copies.h"

#include <algorithm>
#include <fcntl.h>
#include <system_error>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "core/budgets.h"
#include "image/container.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/exif.h"
#include "image/heif_reader.h"
#include "image/helper_runs.h"
#include "image/jpeg.h"
#include "image/jpeg_strip_file.h"
#include "image/picture_check.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// Gives run_tiff_tool a command builder that may be called twice, once for the whole file and
// again for its first page. Both calls name the same output, so the path returned holds whichever
// run succeeded.
Result<fs::path> resave_tiff_without_metadata(ImageJob& job, const fs::path& output) {
  constexpr std::string_view failure = "Could not remove the metadata.";
  auto command = [&](const std::string& input, bool all_pages) -> Result<std::vector<std::string>> {
    std::string from = input;
    // One page is turned upright; the pages of a file saved whole keep their stored orientation.
    if (!all_pages) {
      // An error here means the turning itself failed. An empty optional means no turn was needed,
      // and vips then reads the input as it was passed.
      auto upright = upright_first_page(job, failure);
      if (!upright) return upright.take_error();
      if (*upright) from = (*upright)->string();
    }
    // LZW and the horizontal predictor are both lossless, so the resave leaves pixel values as
    // they were; of the metadata, only the ICC profile is asked for.
    return std::vector<std::string>{"tiffsave", from, output.string(), "--keep", "icc", "--compression", "lzw",
                                    "--predictor", "horizontal"};
  };
  if (auto st = run_tiff_tool(job, command, failure); !st) return st.take_error();
  return output;
}

}  // namespace

// Has three outcomes to tell apart: an error, an empty optional, and the path of a turned copy.
// Orientation 1 gives the empty one, while 6 runs autorot into a new scratch file.
Result<std::optional<fs::path>> upright_first_page(ImageJob& job, std::string_view failure) {
  const auto orientation = read_vips_header_number(job.input, "orientation", job.context);
  // A header that cannot be read counts as upright rather than as a failure, which leaves the
  // caller's own save to report a broken file.
  if (!orientation || *orientation < 2) return std::optional<fs::path>();
  auto upright = new_job_temp_path(job, "v");
  if (!upright) return upright.take_error();
  if (auto st = run_vips({"autorot", job.input.string(), upright->string()}, job.context, failure); !st)
    return source_or_tool_failure(job, st.take_error());
  return std::optional<fs::path>(*upright);
}

// Called after a failed run, so the extra decode is paid for on the failure path alone.
Error source_or_tool_failure(ImageJob& job, Error failed) {
  // Cancellation is tested before the decode check; otherwise a cancelled job would start another
  // decode and could end with a message blaming the picture.
  if (failed.message == kCancelledText || is_cancelled(job.context)) return failed;
  if (auto st = check_picture_decodes(job.input, job.source, job.context); !st) return st.take_error();
  return failed;
}

Status run_tiff_tool(ImageJob& job, const TiffToolCommand& command, std::string_view failure) {
  // Counting one past the limit is enough to tell a file with exactly kToolTiffPages pages, which
  // is tried whole, from a longer one, which goes straight to its first page.
  std::uint32_t pages = count_tiff_pages(job.input, kToolTiffPages + 1);
  // A TIFF the walk does not follow (BigTIFF): as vips counts its pages.
  if (pages == 0) pages = std::min(read_vips_header_number(job.input, "n-pages", job.context).value_or(1), kToolTiffPages + 1);
  // Stays empty for a file of fewer than two pages; the paths that drop pages fill it in.
  std::string note;
  auto run = [&](const std::string& input, bool all_pages) -> Status {
    auto args = command(input, all_pages);
    if (!args) return args.take_error();
    return run_vips(std::move(*args), job.context, failure);
  };
  if (pages >= 2 && pages <= kToolTiffPages) {
    // The n=-1 load option makes vips join the pages into one tall image, which works only when
    // they match in size and kind. That is why a failure here falls through to the first page
    // instead of ending the job.
    auto st = run(job.input.string() + "[n=-1]", true);
    if (st) return st;
    // Without this return, a cancelled run would be taken for a page mismatch and the first-page
    // run would start.
    if (st.error() == kCancelledText || is_cancelled(job.context)) return st;
    // Depends on the wording of vips's error text. Should that wording change, the file is still
    // saved but gets the second, more general note.
    note = st.error().find("differs from page") != std::string::npos
               ? "Only its first page was kept: its pages differ in size or kind."
               : "Only its first page was kept: its other pages could not be read.";
  } else if (pages > kToolTiffPages) {
    note = fmt::format("Only its first page was kept: it has more than {} pages.", kToolTiffPages);
  }
  // A failure of the all-pages run is not reported; the error returned is that of this run. The
  // note is added after it succeeds, so a failed job carries none.
  if (auto st = run(job.input.string(), false); !st) return source_or_tool_failure(job, st.take_error());
  job.context.add_note(note);
  return {};
}

Result<std::vector<std::uint8_t>> read_photo_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // file_size returns the largest possible value on error, so without the ec test a missing file
  // would be called too large. With it, read_image_file meets the problem and reports it. A file
  // of exactly 1 GiB passes, and the message prints 1 << 30 >> 20, that is 1024 MB.
  if (!ec && size > kLargestMetadataFile)
    return fail(make_unreadable_file_error(path, fmt::format("the file is larger than {} MB", kLargestMetadataFile >> 20)));
  return read_image_file(path);
}

std::string make_unreadable_structure_message(const fs::path& source) {
  return fmt::format("This {} file could not be read.\nunrecognised file structure", format_display_name(source));
}

// Chooses the cleaner by the extension of job.source but reads the data from job.input. Each
// branch either fills the temp output or returns an error, so place_image_output is reached only
// with a finished copy.
Result<fs::path> remove_image_metadata(ImageJob& job) {
  const std::string ext = lowercase_extension(job.source);
  // The cleaners copy the picture's data without decoding it: what no decoder reads is not copied.
  if (auto st = check_picture_file(job.input, job.source); !st) return st.take_error();
  auto output = new_output_temp_path(job, ext);
  if (!output) return output.take_error();

  if (ext == "jpg" || ext == "jpeg") {
    // The scans (nearly all of a photo) go file to file, never through memory.
    auto source = open_fd(job.input, O_RDONLY);
    if (!source) return fail(make_unreadable_file_error(job.input, source.error()));
    auto out = open_fd(*output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!out) return fail(fmt::format("Could not save the file.\n{}: {}", path_text(*output), out.error()));
    const JpegStripWrite written = write_stripped_jpeg(source->get(), out->get());
    // Each outcome but written returns, and the text blames the right side: the source for its
    // structure or a failed read, the output path for a failed write.
    switch (written.outcome) {
      case JpegStripWrite::written: break;
      case JpegStripWrite::unrecognised: return fail(make_unreadable_structure_message(job.source));
      case JpegStripWrite::read_failed: return fail(make_unreadable_file_error(job.source, written.error));
      case JpegStripWrite::write_failed:
        return fail(fmt::format("Could not save the file.\n{}: {}", path_text(*output), written.error));
    }
  } else if (ext == "png" || ext == "webp" || ext == "heic" || ext == "heif" || ext == "avif") {
    auto bytes = read_photo_file(job.input);
    if (!bytes) return bytes.take_error();
    // Stays empty when the format's parser does not accept the bytes, which becomes the structure
    // error below.
    std::optional<std::vector<std::uint8_t>> clean;
    if (ext == "png") {
      clean = strip_png_metadata(*bytes);
    } else if (ext == "webp") {
      clean = strip_webp_metadata(*bytes);
    } else if (auto info = parse_heif(*bytes)) {
      // Works on the buffer itself, which is then moved into clean, so bytes must not be used
      // after this branch.
      blank_heif_metadata_items(*info, *bytes);
      clean = std::move(*bytes);
    }
    if (!clean) return fail(make_unreadable_structure_message(job.source));
    if (auto st = write_file_or_error(*output, *clean); !st) return st.take_error();
  } else if (ext == "tif" || ext == "tiff") {
    if (auto done = resave_tiff_without_metadata(job, *output); !done) return done.take_error();
  } else if (ext == "bmp") {
    // Decoding comes first so that a damaged BMP gets the decoder's message, not the one saying
    // there is nothing to remove.
    if (auto st = check_picture_decodes(job.input, job.source, job.context); !st) return st.take_error();
    return fail("BMP files carry no metadata, so there is nothing to remove.");
  } else {
    return fail(fmt::format("This {} file could not be read.\nunknown type {}", format_display_name(job.source), ext));
  }
  // The JPEG, PNG, WEBP and HEIF branches are not given the job's context, so a cancel during them
  // is noticed here, before the copy is placed.
  if (is_cancelled(job.context)) return fail(kCancelledText);
  return place_image_output(job, *output, tool_suffix("Remove metadata"), ext);
}

// Matches lower-case extensions only: "JPG" would give nullopt.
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
  // A palette at 8 bits holds at most 256 colours, so this preset can change pixels although PNG
  // itself is lossless.
  if (ext == "png") return std::vector<std::string>{"pngsave", input, output, "--palette", "--bitdepth", "8"};
  return std::nullopt;
}

Result<fs::path> compress_image(ImageJob& job) {
  const std::string ext = lowercase_extension(job.source);
  // vips saves what it could decode of a cut picture, grey where the data ended.
  if (auto st = check_picture_file(job.input, job.source); !st) return st.take_error();
  if (ext == "bmp") {
    // Refused by its name, but only once its decoder has read it: a damaged one is refused as
    // conversion refuses it.
    if (auto st = check_picture_decodes(job.input, job.source, job.context); !st) return st.take_error();
    return fail("BMP files cannot be compressed. Convert to PNG instead.");
  }
  auto output = new_output_temp_path(job, ext);
  if (!output) return output.take_error();
  constexpr std::string_view failure = "Could not compress this file.";
  if (ext == "tif" || ext == "tiff") {
    auto command = [&](const std::string& input, bool) -> Result<std::vector<std::string>> {
      // The dereference relies on the enclosing branch: ext is tif or tiff, and the table has a
      // line for both. The page flag is ignored because no upright copy is made here.
      return *compress_preset_arguments(ext, input, output->string());
    };
    if (auto st = run_tiff_tool(job, command, failure); !st) return st.take_error();
    // Must follow run_tiff_tool, since it changes the file that vips has just written.
    write_exif_into_tiff(job.input, nullptr, *output);
  } else {
    // A WEBP may be an animation, of which vips loads just the first frame by default, hence the
    // load option for all pages.
    const std::string input = ext == "webp" ? add_all_pages_option(job.input, job.context) : job.input.string();
    auto args = compress_preset_arguments(ext, input, output->string());
    // Reached by picture types without a preset: "heic" gets nullopt and ends as "unknown type
    // heic".
    if (!args) return fail(fmt::format("{}\nunknown type {}", failure, ext));
    if (auto st = run_vips(std::move(*args), job.context, failure); !st)
      return source_or_tool_failure(job, st.take_error());
  }
  return place_image_output(job, *output, tool_suffix("Compress"), ext);
}

}  // namespace quorla
