// The erase step run.
#include "image/ai/erase_run.h"

#include <chrono>

#include <fmt/format.h>

#include "core/output.h"
#include "image/ai/erase_inpaint.h"
#include "image/ai/erase_strokes.h"
#include "image/cutout/original.h"
#include "image/cutout/pipeline.h"
#include "image/decode.h"
#include "image/job.h"
#include "image/pixels/cutouts.h"

namespace quorla {

std::atomic<std::uint64_t>& erase_step_runs() {
  static std::atomic<std::uint64_t> runs{0};
  return runs;
}

Result<std::vector<std::uint8_t>> load_original_for_restore(const std::filesystem::path& source, std::uint64_t width,
                                                            std::uint64_t height, const ProgressSink& sink) {
  const auto photo = find_cutout_source(source);
  if (!photo) return fail(kRestoreMissing);
  auto job = new_image_job(*photo, job_context_with_folder(sink, std::nullopt));
  if (!job) return job.take_error();
  job->failure = "Could not read the original photo.";
  auto decoded = load_image_to_vfile(*job, {});
  if (!decoded) return decoded.take_error();
  auto pixels = read_vfile_pixels(decoded->path);
  // Removed before the read result is looked at, so a failed read leaves no temporary file either.
  // With from_source set, the file is not ours to delete.
  if (!decoded->from_source) remove_file_quietly(decoded->path);
  if (!pixels) return pixels.take_error();
  // The sizes must match exactly, because the strokes pair each picture pixel with the original's
  // pixel at the same place; nothing is scaled to fit.
  if (pixels->width != width || pixels->height != height)
    return fail(fmt::format("The original photo is a different size from the cut-out, so Restore cannot be used.\n"
                            "{}x{} vs {}x{}",
                            pixels->width, pixels->height, width, height));
  return pixel_image_to_rgba8(*pixels);
}

Result<std::vector<ErasePatch>> run_erase_step(EraseModel model, const EraseRunPicture& working,
                                               const PixelImage* session_photo,
                                               std::vector<std::uint8_t>& original_cache, const EraseStep& step,
                                               const std::filesystem::path& source, const ProgressSink& sink) {
  // Counted before the check below, so a refused or failed step counts as a run too.
  erase_step_runs().fetch_add(1);
  const PixelImage& picture = *working.picture;
  // A background removed earlier in the session counts the same as a cut-out file when deciding
  // whether the step is allowed.
  if (auto checked = check_erase_steps({step}, working.is_cutout_file || working.background_removed, true); !checked)
    return checked.take_error();
  switch (step.kind) {
    case EraseKind::object: {
      // Inpainting writes its patches into the picture it is given, while the working picture has
      // to stay as it was until the caller applies the returned patches.
      PixelImage copy = picture;
      const auto mask = object_stroke_mask(step.strokes, picture.width, picture.height);
      return erase_masked_objects(model, copy, mask, sink);
    }
    case EraseKind::cutout: {
      const auto start = std::chrono::steady_clock::now();
      auto cut = run_cutout_pipeline(picture, sink);
      if (!cut) return cut.take_error();
      log_erase_timing(fmt::format("Remove BG {}", format_elapsed(std::chrono::steady_clock::now() - start)));
      // One patch at 0, 0 for the whole cut-out. Four bands carry the new alpha, and applying it
      // turns the working picture into 8-bit RGBA.
      ErasePatch patch;
      patch.width = cut->image.width;
      patch.height = cut->image.height;
      patch.bands = 4;
      patch.pixels = std::move(cut->image.pixels);
      return std::vector<ErasePatch>{std::move(patch)};
    }
    case EraseKind::cut:
      // Passes no original, so the strokes only cut; "restore" below calls the same function with
      // the original's pixels.
      return apply_brush_strokes(picture, step.strokes, std::nullopt, sink);
    case EraseKind::restore: {
      // Empty means not loaded yet. A cut-out file has already lost its background, so its
      // original must be decoded from the photo behind it; otherwise the photo as opened in this
      // session still has it. The cache is filled before the strokes are applied, so a failure
      // there does not cost another decode.
      if (original_cache.empty()) {
        if (working.is_cutout_file) {
          auto loaded = load_original_for_restore(source, picture.width, picture.height, sink);
          if (!loaded) return loaded.take_error();
          original_cache = std::move(*loaded);
        } else if (session_photo) {
          original_cache = pixel_image_to_rgba8(*session_photo);
        } else {
          return fail(kRestoreMissing);
        }
      }
      return apply_brush_strokes(picture, step.strokes, std::span<const std::uint8_t>(original_cache), sink);
    }
  }
  // Reached only with a kind outside the four enumerators; the step then changes nothing.
  return std::vector<ErasePatch>{};
}

}  // namespace quorla
