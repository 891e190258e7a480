// The Erase tool in a job.
#include "image/ai/erase_tool.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "image/ai/erase_files.h"
#include "image/ai/erase_run.h"
#include "image/ai/erase_session.h"
#include "image/ai/erase_steps.h"
#include "image/cutout/model.h"
#include "image/cutout/original.h"
#include "image/encode.h"
#include "image/targets.h"
#include "image/tools/save.h"
#include "image/vfile.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// Passed to step_file_name for both the read and the write of a step file; the two must agree or
// kept steps are not found.
constexpr std::uint64_t kJobIndex = 0;

// The result goes into the id of each cut-out step, with "none" standing in when no model is
// found.
std::string cutout_model_for_id() {
  auto found = find_cutout_model();
  if (!found || !found->model) return "none";
  return found->model->file;
}

// The picture over the cut-out's own file, through a complete PNG beside it.
Result<fs::path> replace_cutout_with(const PixelImage& picture, ImageJob& job) {
  // The picture goes to a temporary vfile, then to a temporary PNG, and replace_cutout_file is
  // called only once that save has succeeded.
  auto intermediate = new_job_temp_path(job, "v");
  if (!intermediate) return intermediate.take_error();
  if (auto written = write_vfile(*intermediate, picture); !written) return written.take_error();
  auto info = read_vfile_info(*intermediate);
  if (!info) return info.take_error();
  auto output = new_output_temp_path(job, "png");
  if (!output) return output.take_error();
  const ImageTarget* png = find_image_target("PNG");
  if (!png || !png->save) return fail("Could not save the PNG file.");
  job.failure = "Could not save the PNG file.";
  if (auto saved = png->save(job, Encoding{*intermediate, *info, *output, {}}); !saved) return saved.take_error();
  if (auto placed = replace_cutout_file(*output, job.source); !placed) return placed.take_error();
  return job.source;
}

}  // namespace

Result<fs::path> run_erase_tool(const fs::path& input, const nlohmann::json& settings,
                                const std::optional<fs::path>& editor_folder, const JobContext& context,
                                ImageJob& job) {
  auto steps = read_erase_steps(settings);
  if (!steps) return steps.take_error();
  const EraseModel model = erase_model_choice();
  const std::string key = eraser_photo_key(job.source, model);
  const bool any_cutout =
      std::any_of(steps->begin(), steps->end(), [](const EraseStep& s) { return s.kind == EraseKind::cutout; });
  const std::string cutout_model = any_cutout ? cutout_model_for_id() : std::string();
  std::vector<std::string> ids;
  // Each id is built from the one before, the first from the photo key, so the last id stands for
  // the whole list of steps in order.
  for (const EraseStep& step : *steps)
    ids.push_back(erase_step_id(ids.empty() ? key : ids.back(), step,
                                step.kind == EraseKind::cutout ? cutout_model : std::string()));

  PixelImage picture;
  {
    EraserSlot& slot = eraser_state();
    // Held through the whole replay, model runs included, and released before the save, which
    // works on this function's own picture.
    std::lock_guard held(slot.lock);
    bool is_cutout_file = false;
    std::vector<std::uint8_t> original_cache;
    bool done = false;
    if (slot.state && slot.state->key == key) {
      EraserState& state = *slot.state;
      is_cutout_file = state.is_cutout_file;
      // The last id matching means the session's working picture already holds these steps. The
      // steps are still checked before it is taken.
      if (state.current_step == ids.back()) {
        const bool available = !is_cutout_file || find_cutout_source(job.source).has_value();
        if (auto checked = check_erase_steps(*steps, is_cutout_file, available); !checked) return checked.take_error();
        state.last_used = eraser_now();
        picture = state.working;
        done = true;
      } else {
        // For a different list the replay starts from the session's original, because the working
        // picture may contain other steps.
        picture = state.original;
        original_cache = state.original_cache;
      }
    } else {
      auto pixels = load_photo_pixels(input, context, job);
      if (!pixels) return pixels.take_error();
      picture = std::move(*pixels);
      is_cutout_file = has_transparent_pixel(picture);
    }
    if (!done) {
      bool background_removed = false;
      const bool available = !is_cutout_file || find_cutout_source(job.source).has_value();
      if (auto checked = check_erase_steps(*steps, is_cutout_file, available); !checked) return checked.take_error();
      const bool any_restore =
          std::any_of(steps->begin(), steps->end(), [](const EraseStep& s) { return s.kind == EraseKind::restore; });
      // Must be taken before the loop, as the patches change `picture` in place and a restore step
      // needs the pixels from before them.
      if (!is_cutout_file && original_cache.empty() && any_restore) original_cache = pixel_image_to_rgba8(picture);
      context.report(0.62f);
      const auto w = static_cast<std::uint32_t>(picture.width), h = static_cast<std::uint32_t>(picture.height);
      // Step files are written only into a folder that exists, while reads are tried whenever a
      // folder is given.
      const bool can_write = editor_folder && fs::is_directory(*editor_folder);
      std::string reached = key;
      const std::size_t n = steps->size();
      for (std::size_t i = 0; i < n; ++i) {
        if (context.cancelled()) return fail(kCancelledText);
        const EraseStep& step = (*steps)[i];
        std::optional<std::vector<ErasePatch>> patches;
        if (editor_folder) {
          auto kept = read_erase_step_file(*editor_folder / step_file_name(kJobIndex, ids[i]), w, h);
          // A kept file counts only if it follows the same parent step and has the same kind;
          // otherwise the step is computed. For the first step the parent is the photo key.
          if (kept && kept->parent == reached && kept->kind == static_cast<std::uint8_t>(step.kind))
            patches = std::move(kept->patches);
        }
        if (!patches) {
          auto ran = run_erase_step(model, {&picture, is_cutout_file, background_removed}, nullptr, original_cache,
                                    step, job.source, context);
          if (!ran) return ran.take_error();
          // A failed write is ignored, since the patches are still in memory for this job. It has
          // to come before the move below, which takes them out of `ran`.
          if (can_write)
            (void)write_erase_step_file(*editor_folder / step_file_name(kJobIndex, ids[i]), reached,
                                        static_cast<std::uint8_t>(step.kind), w, h, *ran);
          patches = std::move(*ran);
        }
        // Set after the run, so only the steps that follow see the background as removed.
        if (step.kind == EraseKind::cutout) background_removed = true;
        for (const auto& patch : *patches) apply_erase_patch(picture, patch);
        reached = ids[i];
        // Spreads 0.62 to 0.87 over the steps: after 2 of 4 it reports 0.745.
        context.report(0.62f + 0.25f * static_cast<float>(i + 1) / static_cast<float>(n));
      }
    }
  }
  context.report(0.88f);
  // Tested first, so a cut-out source is replaced in place even when the list has a cut-out step.
  // This asks about the source's path, unlike is_cutout_file, which can come from transparent
  // pixels.
  if (is_cutout(job.source)) return replace_cutout_with(picture, job);
  if (any_cutout) return save_tool_result(picture, "PNG", "Remove background", SaveOptions{}, job);
  return save_tool_result(picture, output_format_for_image(input), "Erase", SaveOptions{}, job);
}

}  // namespace quorla
