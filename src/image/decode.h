// Decoding any accepted image input into one upright vips intermediate, in sRGB where a colour
// conversion is called for, without an EXIF thumbnail.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/progress.h"
#include "image/helper_runs.h"
#include "image/job.h"
#include "image/pix.h"
#include "image/vfile.h"

namespace quorla {

struct DecodedImage {
  // The final intermediate, a scratch file of the job; or, with `from_source`, the source itself
  // with vips' load options, when no step had anything to change.
  std::filesystem::path path;
  VFileInfo info;  // for the source: its size, band format and the metadata fields savers read
  bool from_source = false;
  // With `from_source`: the one step the source still needs, which the saver runs into its output.
  std::optional<VipsStep> step;
};

struct DecodeOptions {
  bool keep_16_bit = false;             // keep 16-bit samples through the colour transform
  bool apply_embedded_profile = true;   // convert from an embedded ICC profile
  bool source_may_stand_in = false;     // a saver can read the source in place of an identical intermediate
  // Leave out the steps that cannot change the result (a copy the next step can read the source in
  // place of, a colour step from vips' sRGB profile to itself); false runs every step as written.
  bool skip_idle_steps = true;
  // With `source_may_stand_in`: when the colour step (or the upright turn, with `saver_may_turn`)
  // is all the source needs, the saver runs it into its output in place of an intermediate.
  bool saver_may_colour = false;
  bool saver_may_turn = false;
};

// Decodes the job's input. Reports 0.3 and 0.6 (never 1.0); a failed rotation or colour step
// gives the job's failure text.
Result<DecodedImage> load_image_to_vfile(ImageJob& job, const DecodeOptions& options);

// The kinds whose coded picture data the picture check finds but does not read (the strips of a
// TIFF in any compression, a BMP's run lengths and headers its decoder may not take): a road that
// answers without decoding (the probe, the Metadata read, a tool that refuses the kind by name)
// asks check_picture_decodes of them first.
bool decode_is_checked(std::string_view extension);
// Whether the decoder conversion runs reads the whole picture of `input` (its first page): nothing,
// or the message conversion gives, named by `shown`'s format ("This TIFF file could not be
// read.\n" and the reason in plain words). Remembered for a file that has not changed.
Status check_picture_decodes(const std::filesystem::path& input, const std::filesystem::path& shown,
                             const JobContext& context);

// Whether the job's input is drawn in this process (an SVG file).
bool is_svg_input(const ImageJob& job);
// Reads and draws an SVG input at its input size. Reports 0.3 and 0.6, as the decode does.
Result<PixelImage> draw_svg_input(ImageJob& job);

// What vipsheader would tell of a JPEG (size, bands, format, interpretation, orientation, whether
// it carries EXIF and a colour profile), read from its segments without a helper run. Nothing when
// the file is not a plain 8-bit JPEG, or vips might read its orientation or metadata otherwise.
std::optional<VipsHeader> read_jpeg_header(const std::filesystem::path& file);

}  // namespace quorla
