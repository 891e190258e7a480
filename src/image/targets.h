// What an image converts to: one typed table of the targets, each with its menu label, the
// extension it writes, whether decoding keeps 16-bit samples for it, and how it is made. The
// conversion and the tools look targets up here instead of comparing labels.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "image/encode.h"
#include "image/job.h"
#include "image/pix.h"

namespace quorla {

struct ImageTarget {
  std::string_view label;      // the menu's label: "JPG", "PNG", ...
  std::string_view extension;  // without the dot
  bool keeps_16_bit = false;   // decoding keeps 16-bit samples for it
  bool reads_source = false;   // its saver reads the source when decoding would change nothing,
                               // and runs the colour step itself when that is all it needs
  // Writes the decoded intermediate; null for a target made from the source by `make` alone.
  Status (*save)(ImageJob& job, const Encoding& encoding) = nullptr;
  // Makes and places the whole result of the job; gives the placed path.
  Result<std::filesystem::path> (*make)(ImageJob& job, const ImageTarget& target) = nullptr;
  // Writes a drawing made in this process (an SVG input) straight to the file; null: the drawing
  // goes through the intermediate and `save`.
  Status (*save_drawing)(const PixelImage& drawing, const std::filesystem::path& output) = nullptr;
  // Its saver runs the upright turn itself when that is all the source needs (it mends the
  // orientation vips copies into its output).
  bool saver_turns = false;
};

std::span<const ImageTarget> image_targets();
// The target with exactly this label, or null.
const ImageTarget* find_image_target(std::string_view label);

// The road of every target with a saver: decode, save under a scratch name, place beside the
// source (or in the job's folder).
Result<std::filesystem::path> make_by_encoding(ImageJob& job, const ImageTarget& target);

}  // namespace quorla
