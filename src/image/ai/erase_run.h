// One eraser step against the working picture: "object" inpaints, "cutout" removes the background,
// "cut" lowers the alpha under the strokes, "restore" lays the original photo back. The run gives
// the step's patches and leaves the picture to the caller, who applies them before the next step.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/ai/erase_models.h"
#include "image/ai/erase_patch.h"
#include "image/ai/erase_steps.h"
#include "image/pix.h"

namespace quorla {

inline constexpr const char* kRestoreMissing = "The original photo was not found, so Restore cannot be used.";

struct EraseRunPicture {
  const PixelImage* picture = nullptr;
  bool is_cutout_file = false;     // the edited file has transparency: a cut-out with a photo beside it
  bool background_removed = false;  // an earlier "cutout" step of this session removed the background
};

// `original_cache`: W x H x 4 bytes of RGBA once filled; the run fills it at the first "restore"
// that needs the original and keeps it then, even when the step fails afterwards.
Result<std::vector<ErasePatch>> run_erase_step(EraseModel model, const EraseRunPicture& working,
                                               const PixelImage* session_photo,
                                               std::vector<std::uint8_t>& original_cache, const EraseStep& step,
                                               const std::filesystem::path& source, const ProgressSink& sink);

// The photo behind a cut-out as 8-bit RGBA, refused unless it is W x H.
Result<std::vector<std::uint8_t>> load_original_for_restore(const std::filesystem::path& source, std::uint64_t width,
                                                            std::uint64_t height, const ProgressSink& sink);

// How many steps were computed (not read from their files) in this process: tests see through it
// whether a model ran.
std::atomic<std::uint64_t>& erase_step_runs();

}  // namespace quorla
