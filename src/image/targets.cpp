/*
 * Holds the table of formats an image can be converted to and runs the conversion for those that
 * have a saver. A caller finds a row by its label and calls that row's make, which for PDF goes to
 * the PDF code and otherwise to make_by_encoding. That function writes under a scratch name and
 * places the file only once saving has succeeded. Decoded pictures pass through an intermediate
 * file, while an SVG drawing may go straight to the output.
 */
#include "image/targets.h"

#include "image/decode.h"
#include "image/pdf_target.h"
#include "image/png_out.h"

namespace quorla {

namespace {

Result<std::filesystem::path> make_pdf(ImageJob& job, const ImageTarget&) { return convert_image_to_pdf(job); }

// The rows are positional, so a field added in the middle of ImageTarget shifts them. PDF can
// leave save null because its make never reaches make_by_encoding.
constexpr ImageTarget kTargets[] = {
    {"JPG", "jpg", false, true, save_jpeg, make_by_encoding, nullptr, true},    {"PNG", "png", true, true, save_png, make_by_encoding, write_png_file},
    {"WEBP", "webp", false, true, save_webp, make_by_encoding},  {"HEIC", "heic", false, false, save_heic, make_by_encoding},
    {"TIFF", "tiff", true, true, save_tiff, make_by_encoding},   {"AVIF", "avif", false, true, save_avif, make_by_encoding},
    {"BMP", "bmp", false, false, save_bmp, make_by_encoding},    {"PDF", "pdf", false, false, nullptr, make_pdf},
};

}  // namespace

std::span<const ImageTarget> image_targets() { return kTargets; }

const ImageTarget* find_image_target(std::string_view label) {
  for (const auto& t : kTargets)
    if (t.label == label) return &t;
  return nullptr;
}

Result<std::filesystem::path> make_by_encoding(ImageJob& job, const ImageTarget& target) {
  if (target.save_drawing && is_svg_input(job)) {
    auto drawing = draw_svg_input(job);
    if (!drawing) return drawing.take_error();
    auto scratch = new_output_temp_path(job, target.extension);
    if (!scratch) return scratch.take_error();
    if (job.context.cancelled()) return fail(kCancelledText);
    if (auto st = target.save_drawing(*drawing, *scratch); !st) return st.take_error();
    return place_image_output(job, *scratch, "", target.extension);
  }
  auto decoded = load_image_to_vfile(
      job, {target.keeps_16_bit, true, target.reads_source, true, target.reads_source, target.saver_turns});
  if (!decoded) return decoded.take_error();
  auto scratch = new_output_temp_path(job, target.extension);
  if (!scratch) return scratch.take_error();
  auto saved = target.save(job, Encoding{decoded->path, decoded->info, *scratch, EncodeOptions{},
                                         decoded->step ? &*decoded->step : nullptr});
  // Worth a second try only if the first one read the source directly; a cancelled save must not
  // start another decode.
  if (!saved && decoded->from_source && saved.error() != kCancelledText) {
    // The saver read the source and failed: decode it on its own, so a file that cannot be read
    // says so, and a saver failure is the saver's.
    decoded = load_image_to_vfile(job, {target.keeps_16_bit, true, false, true});
    if (!decoded) return decoded.take_error();
    saved = target.save(job, Encoding{decoded->path, decoded->info, *scratch, EncodeOptions{}});
  }
  if (!saved) return saved.take_error();
  return place_image_output(job, *scratch, "", target.extension);
}

}  // namespace quorla
