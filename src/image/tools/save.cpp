// Output format and the save of a tool's pixels.
#include "image/tools/save.h"

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "core/output.h"
#include "image/encode.h"
#include "image/targets.h"

namespace quorla {

// Picks the format a tool saves in from the photo's extension, with PNG for unknown ones, and
// writes the tool's result in it. `save_tool_result` first puts pixels into a scratch
// intermediate, while `save_intermediate_result` starts from a file the caller already has. Both
// end in `encode_and_place`, which encodes to a temporary path and places the finished file.
std::string_view output_format_for_image(const std::filesystem::path& path) {
  const std::string ext = lowercase_extension(path);
  if (ext == "jpg" || ext == "jpeg") return "JPG";
  if (ext == "png") return "PNG";
  if (ext == "webp") return "WEBP";
  if (ext == "heic" || ext == "heif") return "HEIC";
  if (ext == "tif" || ext == "tiff") return "TIFF";
  if (ext == "avif") return "AVIF";
  if (ext == "bmp") return "BMP";
  return "PNG";
}

namespace {

// `own_intermediate` is true only for a file `save_tool_result` made itself; a caller's file is
// never deleted here, whatever the options say.
Result<std::filesystem::path> encode_and_place(const std::filesystem::path& intermediate, std::string_view format,
                                               std::string_view tool_label, const SaveOptions& options, ImageJob& job,
                                               bool own_intermediate) {
  const ImageTarget* target = find_image_target(format);
  if (!target || !target->save) return fail(fmt::format("Quorla cannot make {} files from images.", format));
  auto info = read_vfile_info(intermediate);
  if (!info) return info.take_error();
  auto output = new_output_temp_path(job, target->extension);
  if (!output) return output.take_error();
  EncodeOptions encode;
  // Without a given quality the default in `EncodeOptions` stands.
  if (options.quality_given) encode.quality = options.quality;
  encode.strip_metadata = options.strip_metadata;
  // Replaces the text an earlier step set, such as "Could not edit this photo.", so an error from
  // here on speaks of saving.
  job.failure = fmt::format("Could not save the {} file.", format);
  if (auto st = target->save(job, Encoding{intermediate, *info, *output, encode}); !st) return st.take_error();
  // Only after a successful save, since the encoder reads this file.
  if (own_intermediate && options.drop_intermediate_when_encoded) remove_file_quietly(intermediate);
  // Runs after encoding but before placing, so the callback cannot count on the final file being
  // there.
  if (options.when_encoded) options.when_encoded();
  return place_image_output(job, *output, tool_suffix(tool_label), target->extension);
}

}  // namespace

Result<std::filesystem::path> save_tool_result(const PixelImage& pixels, std::string_view format,
                                               std::string_view tool_label, const SaveOptions& options,
                                               ImageJob& job) {
  auto intermediate = new_job_temp_path(job, "v");
  if (!intermediate) return intermediate.take_error();
  if (auto st = write_vfile(*intermediate, pixels); !st) return st.take_error();
  return encode_and_place(*intermediate, format, tool_label, options, job, true);
}

Result<std::filesystem::path> save_intermediate_result(const std::filesystem::path& intermediate,
                                                       std::string_view format, std::string_view tool_label,
                                                       const SaveOptions& options, ImageJob& job) {
  return encode_and_place(intermediate, format, tool_label, options, job, false);
}

}  // namespace quorla
