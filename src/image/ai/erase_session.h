// The eraser session behind the Erase window's "erase" queries: one decoded photo kept in memory
// with its working copy, every computed step kept as a step file in the window's editor folder, and
// chains rebuilt from those files when the page goes back. One slot holds the state; its lock is held
// through a whole query or Erase job. The state goes when its window closes, when another photo is
// opened, or after 300 s unused (the sweeper thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/progress.h"
#include "image/ai/erase_models.h"
#include "image/job.h"
#include "image/pix.h"

namespace quorla {

inline constexpr const char* kEraseStepsLost = "The earlier erase steps were lost. Press Reset and paint again.";

using EraserInstant = std::chrono::steady_clock::time_point;

struct EraserState {
  std::filesystem::path source;
  std::string key;
  std::string current_step;  // the last applied step's id; the key when none
  PixelImage original;
  PixelImage working;
  bool is_cutout_file = false;
  bool background_removed = false;
  std::vector<std::uint8_t> original_cache;  // RGBA for Restore, once filled
  EraserInstant last_used{};
};

struct EraserSlot {
  std::mutex lock;
  std::optional<EraserState> state;
};
EraserSlot& eraser_state();

// The eraser's clock and the sweeper's pause, replaceable by tests (empty functions: the real ones).
struct EraserClock {
  std::function<EraserInstant()> now;
  std::function<void()> pause;  // between sweeps: 30 s
};
void set_eraser_clock(EraserClock clock);
EraserInstant eraser_now();

bool has_transparent_pixel(const PixelImage& image);
// Decoded keeping 16-bit samples for PNG and TIFF.
Result<PixelImage> load_photo_pixels(const std::filesystem::path& path, const ProgressSink& sink, ImageJob& job);
// "available", "missing" or "size".
std::string check_restore_original(const std::filesystem::path& photo, std::uint64_t width, std::uint64_t height,
                                   const ProgressSink& sink);
// The photo's key: the file, the model, and the photo behind a cut-out.
std::string eraser_photo_key(const std::filesystem::path& photo, EraseModel model);

Result<nlohmann::json> run_eraser_query(const std::filesystem::path& photo, std::uint64_t index,
                                        const nlohmann::json& arguments, const std::filesystem::path& editor_folder,
                                        const ProgressSink& sink);

// The window of `path` closed: its state goes, on a "quorla-erase-forget" thread, once no query or
// job holds it.
void forget_eraser_state(const std::filesystem::path& path);
void forget_state_of_photo(const std::filesystem::path& absolute);
// Starts "quorla-erase-free" once per process.
void start_eraser_sweeper();
// One sweep: skipped when the lock is busy; drops a state unused for more than 300 s.
void sweep_eraser_once();

}  // namespace quorla
