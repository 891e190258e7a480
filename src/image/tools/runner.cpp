// The image tool dispatcher and the per-file runner.
#include "image/tools/runner.h"

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/output.h"
#include "image/ai/erase_tool.h"
#include "image/ai/upscale.h"
#include "image/cutout/remove_background.h"
#include "image/decode.h"
#include "image/pix.h"
#include "image/photo_copies.h"
#include "image/tools/compress.h"
#include "image/tools/crop.h"
#include "image/tools/edit.h"
#include "image/tools/make_pdf.h"
#include "image/tools/metadata_edit.h"
#include "image/tools/picture_route.h"
#include "image/tools/save.h"

namespace quorla {

// Sends a tool request to the code that carries it out. `run_image_tool_request` refuses a request
// without inputs or with settings that are neither null nor an object, then hands Make PDF all
// inputs and Mark up and Collage the whole request; other tools get one job opened on the first
// input. `apply_image_tool` owns that job, so its scratch files last until the chosen tool
// returns. `run_edit_tool` decodes the photo and either saves the decoded file as it is or adjusts
// its pixels and saves those.
Result<std::filesystem::path> run_edit_tool(const nlohmann::json& settings, const JobContext& context, ImageJob& job) {
  auto parsed = parse_edit_settings(settings);
  if (!parsed) return parsed.take_error();
  const std::string_view format = output_format_for_image(job.source);
  job.failure = "Could not edit this photo.";
  // The first flag keeps 16-bit samples, asked for only when the result is saved as PNG or TIFF.
  auto decoded = load_image_to_vfile(job, {format == "PNG" || format == "TIFF", true});
  if (!decoded) return decoded.take_error();
  // With nothing to adjust, a colour picture comes back sample for sample with its metadata: the
  // decoded intermediate is the result, and reading and rewriting it would change nothing.
  const bool is_8_or_16_bit = decoded->info.band_format == 0 || decoded->info.band_format == 2;
  // A picture with one or two bands, such as a grey one, takes the longer way through the pixels
  // even when there is nothing to adjust.
  if (parsed->all_zero() && is_8_or_16_bit && (decoded->info.bands == 3 || decoded->info.bands == 4)) {
    if (is_cancelled(context)) return fail(kCancelledText);
    context.report(0.85f);
    return save_intermediate_result(decoded->path, format, "Edit", SaveOptions{}, job);
  }
  auto pixels = read_vfile_pixels(decoded->path);
  // Removed before the result is checked, so a failed read does not leave the large file lying
  // until the job ends.
  remove_file_quietly(decoded->path);
  if (!pixels) return pixels.take_error();
  auto edited = apply_edit_settings(*pixels, *parsed, 1.0, context);
  if (!edited) return edited.take_error();
  pixels->pixels = {};  // the source's samples are not needed any more
  context.report(0.85f);
  return save_tool_result(*edited, format, "Edit", SaveOptions{}, job);
}

Result<std::filesystem::path> apply_image_tool(std::string_view tool, const nlohmann::json& settings,
                                               const JobContext& context, const ToolRequest& request, ImageJob job) {
  // Tested ahead of the tool names, so an SVG gets this message even with a tool that does not
  // exist.
  if (kind_of_path(job.input) == FileKind::svg) return fail(fmt::format("{} is not available for SVG files.", tool));
  if (tool == "Edit") return run_edit_tool(settings, context, job);
  if (tool == "Crop") return run_crop_tool(settings, context, job);
  if (tool == "Upscale") return upscale_image(settings, context, job);
  if (tool == "Erase") return run_erase_tool(job.input, settings, request.cache_folder, context, job);
  if (tool == "Compress") return run_compress_tool(settings, job);
  if (tool == "Remove metadata") return remove_image_metadata(job);
  if (tool == "Remove background") return remove_background(job);
  if (tool == "Metadata") {
    // The order guards `at`, which would throw on a missing key. Only a JSON true counts: 1 or the
    // text "true" leads to the edit branch.
    const bool remove_all = settings.is_object() && settings.contains("remove_all") && settings.at("remove_all") == true;
    if (settings.is_null() || remove_all) return remove_image_metadata(job);
    return run_metadata_edit(settings, job);
  }
  return fail(fmt::format("{} is not available for images.", tool));
}

Result<std::filesystem::path> run_image_tool_request(const ToolRequest& request, const JobContext& context) {
  if (request.inputs.empty()) return fail("No file was given.");
  if (!request.settings.is_null() && !request.settings.is_object()) return fail("The tool settings are not readable.");
  Result<std::filesystem::path> result = fail("");
  if (request.tool == "Make PDF") {
    result = make_pdf_from_images(request.inputs, context);
  } else if (request.tool == "Mark up" || request.tool == "Collage") {
    result = run_picture_route(request, context, request.tool == "Mark up" ? PictureMode::markup : PictureMode::collage);
  } else {
    auto job = open_image_job(request.inputs.front(), context);
    if (!job) return job.take_error();
    result = apply_image_tool(request.tool, request.settings, context, request, std::move(job.value()));
  }
  // Full progress is reported on success only; a failed run stays at its last value.
  if (result) context.report(1.0f);
  return result;
}

}  // namespace quorla
