// Decoding any accepted image input into one upright vips intermediate, in sRGB where a colour
// conversion is called for, without an EXIF thumbnail.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/progress.h"
#include "image/job.h"
#include "image/vfile.h"

namespace quorla {

struct DecodedImage {
  std::filesystem::path path;  // the final intermediate, a scratch file of the job
  VFileInfo info;
};

struct DecodeOptions {
  bool keep_16_bit = false;             // keep 16-bit samples through the colour transform
  bool apply_embedded_profile = true;   // convert from an embedded ICC profile
};

// Decodes the job's input. Reports 0.3 and 0.6 (never 1.0); a failed rotation or colour step
// gives the job's failure text.
Result<DecodedImage> load_image_to_vfile(ImageJob& job, const DecodeOptions& options);

}  // namespace quorla
