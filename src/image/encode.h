// Encoding an intermediate into a target format: vips savers with a fixed argument list per
// format, the BMP and HEIC targets through the system's own writers, EXIF merged into TIFF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/helper_runs.h"
#include "image/job.h"
#include "image/vfile.h"

namespace quorla {

struct EncodeOptions {
  std::optional<std::uint8_t> quality;  // none: the target's default
  bool strip_metadata = false;          // write no metadata at all
};

// What one save writes: the decoded intermediate into `output`.
struct Encoding {
  const std::filesystem::path& intermediate;
  const VFileInfo& info;
  const std::filesystem::path& output;
  EncodeOptions options;
  // A step the saver runs from the source (`intermediate`) into its output; only savers that
  // write through vips take one (the image targets' table says which).
  const VipsStep* step = nullptr;
};

// The savers of the image targets (image/targets.cpp says which target uses which). Each reports
// through the job's context and fails with the job's failure text; the TIFF saver merges the
// source's EXIF into what vips wrote.
Status save_jpeg(ImageJob& job, const Encoding& e);
// The options `save_jpeg` gives vips for an 8-bit picture of 1 or 3 bands, as the option text of an
// output file name ("[Q=90,...]"), for a vips operation that writes the JPEG itself. Metadata is
// kept: `strip_metadata` is not for this form.
std::string jpeg_save_option_text(const EncodeOptions& options);
Status save_png(ImageJob& job, const Encoding& e);
Status save_webp(ImageJob& job, const Encoding& e);
Status save_tiff(ImageJob& job, const Encoding& e);
Status save_avif(ImageJob& job, const Encoding& e);
Status save_heic(ImageJob& job, const Encoding& e);
Status save_bmp(ImageJob& job, const Encoding& e);

// A saver's "--name value" and "--flag" arguments as the options of an output name: "name=value,flag".
std::string saver_options_in_brackets(const std::vector<std::string>& args);

// After an upright turn written straight into a JPEG: the XMP packet's orientation, which vips
// copies as it was, becomes 1 in place (EXIF's was written as 1 by the saver).
void reset_jpeg_xmp_orientation(const std::filesystem::path& jpeg);

// "255" for 8-bit samples, "65535" for 16-bit, "1" for anything else: the white to flatten onto.
std::string_view white_of_band_format(std::uint32_t band_format);

// What the HEIC encoder reads: the intermediate flattened onto white when it has alpha, as 8-bit
// grey or sRGB (the intermediate itself when it already is).
Result<std::filesystem::path> heic_pixels(ImageJob& job, const std::filesystem::path& intermediate);

// An 8-bit PNG scratch file of the intermediate, flattened onto white when it has alpha.
Result<std::filesystem::path> flatten_to_png(ImageJob& job, const std::filesystem::path& intermediate);

// Merges the source's EXIF (the TIFF source itself, else the intermediate's block) into a written TIFF.
void write_exif_into_tiff(const std::filesystem::path& source, const VFileInfo* info, const std::filesystem::path& tiff);

// A copy of the EXIF block without the "Exif\0\0" prefix, with its orientation set to 1.
std::vector<std::uint8_t> make_exif_with_normal_orientation(std::span<const std::uint8_t> exif);

}  // namespace quorla
