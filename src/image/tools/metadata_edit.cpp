// The Metadata tool's edit branch.
#include "image/tools/metadata_edit.h"

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "image/byte_source.h"
#include "image/decode.h"
#include "image/heif_reader.h"
#include "image/helper_runs.h"
#include "image/meta.h"
#include "image/photo_copies.h"
#include "image/picture_check.h"
#include "image/tiff_meta.h"
#include "image/vfile.h"
#include "image/vips_adapter.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// Applies a set of metadata edits to a copy of one photo. `run_metadata_edit` checks the picture,
// reads its metadata as the state before, has `edit_xmp_packet` work out the state after, and
// picks a writer by extension. The JPEG, WebP, PNG and HEIF writers return whole new files as
// bytes, which are then written to the temporary output path; `edit_tiff` lets vips write that
// path itself. Both ways meet at the cancel check, and only then is the output placed.
constexpr std::string_view kChangeFailure = "Could not change the metadata.";

std::span<const std::uint8_t> edit_bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Works on its own copy of the bytes, EXIF first and XMP second; a failure in either step returns
// no bytes, so a half-edited file cannot come out.
Result<std::vector<std::uint8_t>> edit_heif(std::vector<std::uint8_t> bytes, const PhotoMetadata& before,
                                            const EditedMetadata& after, const fs::path& source) {
  auto info = parse_heif(bytes);
  if (!info) return fail(make_unreadable_file_message(source));
  if (after.exif || before.exif) {
    // When the edit leaves no EXIF but the file had some, a block made from an empty `ExifData`
    // takes the old one's place: the item stays and its old fields go.
    const std::vector<std::uint8_t> block = write_exif_block(after.exif ? *after.exif : ExifData{}, true);
    auto replaced = replace_heif_metadata_item(*info, bytes, HeifMetadataKind::Exif, block);
    if (!replaced) return fail("This file has no EXIF block that Quorla can change.");
    bytes = std::move(*replaced);
  }
  if (before.xmp && (!after.xmp || *after.xmp != *before.xmp)) {
    // `info` describes the bytes as they were before the EXIF step, which may have replaced them,
    // so the file is parsed again before the XMP item is looked up.
    auto again = parse_heif(bytes);
    if (!again) return fail(make_unreadable_file_message(source));
    if (!after.xmp) {
      blank_heif_xmp_item(*again, bytes);
    } else {
      auto replaced = replace_heif_metadata_item(*again, bytes, HeifMetadataKind::Xmp, edit_bytes_of(*after.xmp));
      if (!replaced) return fail("The XMP data in this file cannot be changed.");
      bytes = std::move(*replaced);
    }
  }
  return bytes;
}

// The XMP packet decides the course: an unchanged one is carried through the save, a removed one
// is dropped by it, and a changed or new one ends in an error.
Status edit_tiff(ImageJob& job, const PhotoMetadata& before, const EditedMetadata& after, const fs::path& output) {
  const ProgressSink& sink = job.context;
  const bool same_xmp = before.xmp && after.xmp && *before.xmp == *after.xmp;
  auto command = [&](const std::string& input, bool all_pages) -> Result<std::vector<std::string>> {
    std::string from = input;
    // One page is turned upright; the pages of a file saved whole keep their stored orientation.
    if (!all_pages) {
      auto upright = upright_first_page(job, kChangeFailure);
      if (!upright) return upright.take_error();
      // An empty value means that no turned copy was made, and `from` stays the input handed in.
      if (*upright) from = (*upright)->string();
    }
    std::vector<std::string> args{"tiffsave", from, output.string()};
    if (same_xmp) {
      // Keep the profile and the XMP packet: every other metadata field is dropped from a copy first
      // (this vips has no keep list), then the copy is saved as it is.
      auto copy = new_job_temp_path(job, "v");
      if (!copy) return copy.take_error();
      if (auto st = run_vips({"copy", from, copy->string()}, sink, kChangeFailure); !st) return st.take_error();
      // The predicate names the fields to drop. "xmp-data" is metadata too, so without the first
      // test the packet this branch exists to keep would go with the rest.
      auto dropped = rewrite_vfile_fields(
          *copy, [](std::string_view name) { return name != "xmp-data" && is_non_profile_metadata_field(name); }, {});
      if (!dropped) return fail(fmt::format("{}\n{}", kChangeFailure, dropped.error()));
      // Slot 1 holds the input of `tiffsave`: the save now reads the reduced copy.
      args[1] = copy->string();
    } else {
      args.insert(args.end(), {"--keep", "icc"});
    }
    // LZW is lossless and the horizontal predictor is undone exactly on reading, so saving again
    // does not alter samples.
    args.insert(args.end(), {"--compression", "lzw", "--predictor", "horizontal"});
    return args;
  };
  if (auto st = run_tiff_tool(job, command, kChangeFailure); !st) return st;
  if (after.xmp && !same_xmp)
    return fail("XMP fields in TIFF files cannot be changed one by one. Remove all XMP instead.");
  if (after.exif) {
    // This has to follow the vips run, which writes `output` anew without the old EXIF.
    const std::vector<std::uint8_t> block = write_exif_block(*after.exif, true);
    MemoryByteSource source(block);
    (void)rewrite_tiff_metadata(output, source);
  }
  return {};
}

}  // namespace

Result<fs::path> run_metadata_edit(const nlohmann::json& settings, ImageJob& job) {
  const std::string ext = lowercase_extension(job.source);
  // The writers copy the picture's data as it is: a picture no decoder reads whole is not copied.
  if (auto st = check_picture_file(job.input, job.source); !st) return st.take_error();
  auto edits = apply_metadata_edits(settings);
  if (!edits) return edits.take_error();
  if (edits->set.empty() && edits->remove.empty()) return fail("There is nothing to change.");
  auto bytes = read_photo_file(job.input);
  if (!bytes) return bytes.take_error();
  // `before` is kept beside `after` because the HEIF and TIFF writers compare the two to see what
  // was there and what changed.
  const PhotoMetadata before = read_photo_metadata(*bytes, ext);
  auto after = edit_xmp_packet(before, *edits);
  if (!after) return after.take_error();
  auto output = new_output_temp_path(job, ext);
  if (!output) return output.take_error();

  // Starts as a success with no bytes: the TIFF branch never assigns it, and must still pass the
  // error check below.
  Result<std::vector<std::uint8_t>> written = std::vector<std::uint8_t>{};
  if (ext == "jpg" || ext == "jpeg") {
    written = write_jpeg_metadata(*bytes, after->exif, after->xmp);
  } else if (ext == "webp") {
    written = write_webp_metadata(*bytes, after->exif, after->xmp);
  } else if (ext == "png") {
    written = write_png_metadata(*bytes, after->exif, after->xmp, after->png_text_keywords);
  } else if (ext == "heic" || ext == "heif" || ext == "avif") {
    written = edit_heif(std::move(*bytes), before, *after, job.source);
  } else if (ext == "tif" || ext == "tiff") {
    bytes->clear();
    if (auto st = edit_tiff(job, before, *after, *output); !st) return st.take_error();
  } else {
    // Refused by its kind once its decoder has read it: a damaged BMP is refused as conversion refuses it.
    if (decode_is_checked(ext))
      if (auto st = check_picture_decodes(job.input, job.source, job.context); !st) return st.take_error();
    return fail(fmt::format("{} files carry no metadata.", format_display_name(job.source)));
  }
  if (!written) return written.take_error();
  if (ext != "tif" && ext != "tiff")
    if (auto st = write_file_or_error(*output, *written); !st) return st.take_error();
  // The last chance to stop: up to here only temporary paths have been written.
  if (is_cancelled(job.context)) return fail(kCancelledText);
  return place_image_output(job, *output, tool_suffix("Metadata"), ext);
}

}  // namespace quorla
