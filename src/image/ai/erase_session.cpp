// The eraser session, its state's lifecycle and the sweeper.
#include "image/ai/erase_session.h"

#include <cmath>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/seam.h"
#include "base/thread.h"
#include "core/output.h"
#include "image/ai/erase_files.h"
#include "image/ai/erase_inpaint.h"
#include "image/ai/erase_preview.h"
#include "image/ai/erase_run.h"
#include "image/ai/erase_steps.h"
#include "image/cutout/model.h"
#include "image/cutout/original.h"
#include "image/decode.h"
#include "image/pixels/cutouts.h"
#include "image/queries/probe.h"
#include "image/tools/save.h"

namespace quorla {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Bounds the walk back through parent links, so step files whose parents form a loop end in an
// error instead of running on.
constexpr std::size_t kMaxChainLinks = 801;
// The sweeper looks about every 30 seconds, so an idle photo is let go some 300 to 330 seconds
// after its last use, later if the slot is busy at that moment.
constexpr auto kIdleLimit = std::chrono::seconds(300);
constexpr auto kSweepPause = std::chrono::seconds(30);

// Replaceable time source: `now` feeds the idle check and `pause` the sweeper's wait. Either one
// left unset falls back to the steady clock or a real sleep.
constinit Seam<EraserClock> g_clock;

// The preview width is part of the name, so a request at another size gets its own file. `id` is
// the photo key for the opening view and the step id afterwards.
std::string preview_name(std::uint64_t index, std::string_view id, std::uint64_t width) {
  return fmt::format("erase-{}-{}-{}.png", index, id, width);
}

// At least 1, so a very thin photo keeps a row: 10000 x 10 at a limit of 64 has a scale of 0.0064,
// and 10 * 0.0064 = 0.064 would round to 0.
std::uint64_t rounded_side(double v) {
  const double r = std::round(v);
  return r < 1.0 ? 1 : static_cast<std::uint64_t>(r);
}

// The cut-out model a "cutout" step's id names, or "none".
std::string cutout_model_name() {
  // The file name is handed to erase_step_id, tying a "cutout" step to the model that made it. A
  // failed lookup and a missing model both give "none".
  auto found = find_cutout_model();
  if (!found || !found->model) return "none";
  return found->model->file;
}

// Rebuilds `state.working` as it was after step `target`, from the step files.
Status rebuild_working(EraserState& state, const std::string& target, std::uint64_t index, const fs::path& folder) {
  const auto w = static_cast<std::uint32_t>(state.original.width), h = static_cast<std::uint32_t>(state.original.height);
  std::vector<std::string> chain;
  std::string at = target;
  // Follows the parents from the target back to the photo key, reading headers only. For key, A, B
  // the chain is B, A; when the target is the key itself it stays empty and the opened photo is
  // the result. Errors here leave the state untouched.
  while (at != state.key) {
    if (chain.size() >= kMaxChainLinks) return fail(kEraseStepsLost);
    auto header = read_step_header(folder / step_file_name(index, at), w, h);
    if (!header) return fail(kEraseStepsLost);
    chain.push_back(at);
    at = header->parent;
  }
  // Replayed on a local copy, so `state.working` never holds a half-finished chain.
  PixelImage picture = state.original;
  bool removed = false;
  std::string reached = state.key;
  // Oldest step first, since each step was computed on the result of the one before and later
  // patches overwrite earlier ones.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto file = read_erase_step_file(folder / step_file_name(index, *it), w, h);
    if (!file || file->parent != reached) {
      // The file was gone, unreadable or had another parent by the time it was read in full. Going
      // back to the opened photo keeps the picture, the flag and the step id in agreement.
      state.working = state.original;
      state.background_removed = false;
      state.current_step = state.key;
      return fail(kEraseStepsLost);
    }
    if (file->kind == static_cast<std::uint8_t>(EraseKind::cutout)) removed = true;
    for (const auto& patch : file->patches) apply_erase_patch(picture, patch);
    reached = *it;
  }
  state.working = std::move(picture);
  state.background_removed = removed;
  state.current_step = target;
  return {};
}

// Makes the full preview of the opened photo, unless an earlier request at this width left its
// file, and describes the photo to the window.
Result<nlohmann::json> answer_opening(EraserState& state, std::uint64_t index, const fs::path& folder,
                                      std::uint64_t pw, std::uint64_t ph, const ProgressSink& sink) {
  const fs::path preview = folder / preview_name(index, state.key, pw);
  if (!fs::exists(preview)) {
    const PixelImage small = resize_preview_region(state.original, pw, ph, {0, 0, pw, ph});
    if (auto saved = save_preview_png(small, preview, state.source, sink); !saved) return saved.take_error();
  }
  json answer = {{"file", preview.filename().string()},
                 {"width", pw},
                 {"height", ph},
                 {"scale", static_cast<double>(pw) / static_cast<double>(state.original.width)},
                 {"key", state.key},
                 {"has_alpha", state.original.bands == 2 || state.original.bands == 4},
                 {"cutout", state.is_cutout_file},
                 {"restore", false},
                 {"restore_why", nullptr}};
  // Only a cut-out file needs a photo beside it for "restore"; `restore_why` then stays null or
  // says "missing" or "size".
  if (state.is_cutout_file) {
    const std::string why = check_restore_original(state.source, state.original.width, state.original.height, sink);
    if (why == "available") answer["restore"] = true;
    else answer["restore_why"] = why;
  }
  return answer;
}

// Brings the working picture to `prev`, takes the step's patches from its file or computes them,
// applies them, and answers with the changed part of the preview. The state moves on only once the
// patches are in hand and stored, so an error before that leaves the picture at `prev`.
Result<nlohmann::json> answer_step(EraserState& state, EraseModel model, const EraseStep& step, const std::string& prev,
                                   std::uint64_t index, const fs::path& folder, std::uint64_t pw, std::uint64_t ph,
                                   const ProgressSink& sink, std::chrono::steady_clock::time_point start) {
  const std::string id = erase_step_id(prev, step, step.kind == EraseKind::cutout ? cutout_model_name() : "");
  const fs::path file = folder / step_file_name(index, id);
  // Differs after an undo, when a step is asked for again, or when the photo was just loaded anew
  // and `prev` is an earlier step.
  if (state.current_step != prev)
    if (auto rebuilt = rebuild_working(state, prev, index, folder); !rebuilt) return rebuilt.take_error();
  // Has to follow the rebuild, which sets `background_removed` for the chain that leads to `prev`.
  if (auto checked = check_erase_steps({step}, state.is_cutout_file || state.background_removed, true); !checked)
    return checked.take_error();
  const auto w = static_cast<std::uint32_t>(state.original.width), h = static_cast<std::uint32_t>(state.original.height);
  std::vector<ErasePatch> patches;
  // A kept file is used only if its parent and kind match; anything else is computed again and
  // overwritten. This makes redoing a step cheap, as no model runs.
  auto kept = read_erase_step_file(file, w, h);
  if (kept && kept->parent == prev && kept->kind == static_cast<std::uint8_t>(step.kind)) {
    patches = std::move(kept->patches);
  } else {
    auto ran = run_erase_step(model, {&state.working, state.is_cutout_file, state.background_removed}, &state.original,
                              state.original_cache, step, state.source, sink);
    if (!ran) return ran.take_error();
    // Stored before the state changes, because rebuild_working needs the file of each step up to
    // the current one.
    if (auto written = write_erase_step_file(file, prev, static_cast<std::uint8_t>(step.kind), w, h, *ran); !written)
      return written.take_error();
    patches = std::move(*ran);
  }
  // The flag, the picture and the step id change together, with no failing exit between them;
  // rebuild_working and later steps count on their agreement.
  if (step.kind == EraseKind::cutout) state.background_removed = true;
  for (const auto& patch : patches) apply_erase_patch(state.working, patch);
  state.current_step = id;
  state.last_used = eraser_now();
  const bool cutout = state.is_cutout_file || state.background_removed;
  const auto bounds = patch_bounds(patches);
  // No patches means nothing visible changed: the step still gets its id and becomes current, but
  // there is no preview file.
  if (!bounds) return json{{"key", id}, {"file", nullptr}, {"cutout", cutout}};
  const PatchBox box = scale_box_to_preview(*bounds, state.original.width, state.original.height, pw, ph);
  const fs::path preview = folder / preview_name(index, id, pw);
  // If saving fails, the step has already been applied. Asking again with the same `prev` goes
  // through rebuild_working and reuses the step file.
  if (!fs::exists(preview)) {
    const PixelImage part = resize_preview_region(state.working, pw, ph, box);
    if (auto saved = save_preview_png(part, preview, state.source, sink); !saved) return saved.take_error();
  }
  log_erase_timing(fmt::format("step {}", format_elapsed(std::chrono::steady_clock::now() - start)));
  return json{{"key", id},
              {"file", preview.filename().string()},
              {"x", box.left},
              {"y", box.top},
              {"width", box.right - box.left},
              {"height", box.bottom - box.top},
              {"cutout", cutout}};
}

}  // namespace

EraserSlot& eraser_state() {
  static EraserSlot slot;
  return slot;
}

void set_eraser_clock(EraserClock clock) { g_clock.set(std::move(clock)); }

EraserInstant eraser_now() {
  const auto clock = g_clock.get();
  return clock->now ? clock->now() : std::chrono::steady_clock::now();
}

// Alpha is the last sample of a pixel. An alpha band that is full everywhere does not count, so an
// opaque RGBA photo is not treated as a cut-out.
bool has_transparent_pixel(const PixelImage& image) {
  if (image.bands != 2 && image.bands != 4) return false;
  const std::uint32_t full = image.max_sample();
  const std::uint64_t n = image.width * image.height;
  for (std::uint64_t p = 0; p < n; ++p)
    if (read_sample(image, p * image.bands + image.bands - 1) < full) return true;
  return false;
}

Result<PixelImage> load_photo_pixels(const fs::path& path, const ProgressSink&, ImageJob& job) {
  const std::string_view label = output_format_for_image(path);
  job.failure = "Could not read this photo.";
  auto decoded = load_image_to_vfile(job, {label == "PNG" || label == "TIFF", true});
  if (!decoded) return decoded.take_error();
  auto pixels = read_vfile_pixels(decoded->path);
  if (!decoded->from_source) remove_file_quietly(decoded->path);
  return pixels;
}

// Reads only the header, which is enough to compare sizes. load_original_for_restore compares them
// again on the decoded pixels.
std::string check_restore_original(const fs::path& photo, std::uint64_t width, std::uint64_t height,
                                   const ProgressSink& sink) {
  const auto behind = find_cutout_source(photo);
  if (!behind) return "missing";
  auto header = read_image_header(*behind, sink);
  if (!header) return "missing";
  return header->width == width && header->height == height ? "available" : "size";
}

// Built from the photo, the model and the photo behind a cut-out. run_eraser_query loads the photo
// again when this key differs from the one in the slot.
std::string eraser_photo_key(const fs::path& photo, EraseModel model) {
  return photo_erase_key(photo, model, find_cutout_source(photo));
}

// Checks the arguments and the folder before taking the lock, so a bad request does not wait
// behind a running step. After that it loads the photo if needed and answers with the opening view
// or with one step.
Result<nlohmann::json> run_eraser_query(const fs::path& photo, std::uint64_t index, const nlohmann::json& arguments,
                                        const fs::path& folder, const ProgressSink& sink) {
  const json none;
  const json& args = arguments.is_object() ? arguments : none;
  // An absent member and a null one are treated alike, and arguments that are not an object count
  // as having none.
  auto member = [&](const char* name) -> const json* {
    if (!args.is_object() || !args.contains(name) || args.at(name).is_null()) return nullptr;
    return &args.at(name);
  };
  std::uint64_t max_side = 2048;
  if (const json* m = member("max")) {
    // The finite check comes first because a NaN would pass through the clamp and its cast to an
    // integer is undefined. Valid sizes are limited to 64 to 8192.
    if (!m->is_number() || !std::isfinite(m->get<double>())) return fail("The preview size is not a number.");
    max_side = static_cast<std::uint64_t>(std::clamp(m->get<double>(), 64.0, 8192.0));
  }
  const EraseModel model = erase_model_choice();
  std::optional<EraseStep> step;
  if (const json* s = member("step")) {
    auto parsed = parse_erase_step(*s);
    if (!parsed) return parsed.take_error();
    step = std::move(*parsed);
  }
  const std::string key = eraser_photo_key(photo, model);
  std::string prev = key;
  if (const json* p = member("prev")) {
    // `prev` becomes part of a step file's name in rebuild_working, so only text in the form of a
    // step id is accepted.
    if (!p->is_string() || !is_step_id(p->get<std::string>())) return fail("The erase step is not readable.");
    prev = p->get<std::string>();
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    return fail(fmt::format("Could not use the editor folder.\n{}",
                            ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message()));
  }

  const auto start = std::chrono::steady_clock::now();
  EraserSlot& slot = eraser_state();
  // Held until the answer is ready, model run included, since `state` below refers into the slot.
  // Other queries wait, and the sweeper skips its turn.
  std::lock_guard held(slot.lock);
  start_eraser_sweeper();
  if (!slot.state || slot.state->key != key) {
    // Dropped before the new photo is decoded, so the old pixels do not take up memory alongside
    // it. If loading fails the slot stays empty and the next query tries again.
    slot.state.reset();
    auto job = new_image_job(photo, job_context_with_folder(sink, std::nullopt));
    if (!job) return job.take_error();
    auto pixels = load_photo_pixels(photo, sink, *job);
    if (!pixels) return pixels.take_error();
    EraserState state;
    state.source = photo;
    state.key = key;
    state.current_step = key;
    state.is_cutout_file = has_transparent_pixel(*pixels);
    // Copied first, then moved: the two pictures start out equal, and `original` stays unchanged
    // as the base for rebuilds and for "restore".
    state.working = *pixels;
    state.original = std::move(*pixels);
    state.last_used = eraser_now();
    slot.state = std::move(state);
  } else {
    slot.state->last_used = eraser_now();
  }
  EraserState& state = *slot.state;
  const double longest = static_cast<double>(std::max(state.original.width, state.original.height));
  // Fits the longer side to the limit and never enlarges: 6000 x 4000 at 2048 gives 2048 x 1365,
  // while 800 x 600 keeps its size.
  const double s = std::min(static_cast<double>(max_side) / longest, 1.0);
  const std::uint64_t pw = rounded_side(static_cast<double>(state.original.width) * s);
  const std::uint64_t ph = rounded_side(static_cast<double>(state.original.height) * s);
  if (!step) return answer_opening(state, index, folder, pw, ph, sink);
  return answer_step(state, model, *step, prev, index, folder, pw, ph, sink, start);
}

// Waits for the slot, so during a running step it returns only after that step ends. If the stored
// path cannot be made absolute, the state is kept.
void forget_state_of_photo(const fs::path& absolute) {
  EraserSlot& slot = eraser_state();
  std::lock_guard held(slot.lock);
  if (!slot.state) return;
  std::error_code ec;
  const fs::path mine = fs::absolute(slot.state->source, ec);
  if (ec) return;
  if (mine == absolute || same_path_components(mine, absolute)) slot.state.reset();
}

void forget_eraser_state(const fs::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  // Made absolute on the caller's thread, since the current folder could change before the new
  // thread runs.
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return;
  // A separate thread, because the lock may be held through a whole model run and the caller
  // should not wait for that.
  auto thread = spawn_thread("quorla-erase-forget", kDefaultStack,
                             [absolute = std::move(absolute)] { forget_state_of_photo(absolute); });
  if (thread) thread->detach();
}

void sweep_eraser_once() {
  EraserSlot& slot = eraser_state();
  // A slot that is locked is in use, so this pass gives up at once and the next one looks again.
  std::unique_lock held(slot.lock, std::try_to_lock);
  if (!held.owns_lock()) return;
  if (slot.state && eraser_now() - slot.state->last_used > kIdleLimit) slot.state.reset();
}

void start_eraser_sweeper() {
  static std::once_flag once;
  // One detached thread per process, started by the first query that gets this far; later calls do
  // nothing.
  std::call_once(once, [] {
    auto thread = spawn_thread("quorla-erase-free", kDefaultStack, [] {
      for (;;) {
        // Fetched anew each round, so a clock set while the thread is running takes effect from
        // the next pause.
        const auto clock = g_clock.get();
        if (clock->pause) clock->pause();
        else std::this_thread::sleep_for(kSweepPause);
        sweep_eraser_once();
      }
    });
    if (thread) thread->detach();
  });
}

}  // namespace quorla
