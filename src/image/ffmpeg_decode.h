// Inputs that vips does not read: BMP files and HEIF/HEIC pictures that are not AV1, decoded to
// one frame and turned into an intermediate with the container's metadata.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "core/progress.h"
#include "image/job.h"
#include "image/vfile.h"

namespace quorla {

// A parsed HEIF container and the file's bytes, handed from the HEIF test to the frame decoder.
struct HeifSource;

// A finished intermediate made by a decoding branch.
struct DecodedFrame {
  std::filesystem::path path;
  VFileInfo info;
  bool display_p3 = false;  // the colour step converts from the built-in "p3" profile
};

// One frame of the input as an intermediate; `heif` is null for BMP inputs and for HEIF
// containers that could not be parsed.
Result<DecodedFrame> decode_with_ffmpeg(const std::filesystem::path& input, const ProgressSink& sink, ImageJob& job,
                                        const HeifSource* heif);

// A "heic"/"heif" input: the frame when its primary picture is decoded here, nothing when it is
// AV1 and the general path (vips) reads it.
Result<std::optional<DecodedFrame>> decode_heif_input(const std::filesystem::path& input, const ProgressSink& sink,
                                                      ImageJob& job);

}  // namespace quorla
