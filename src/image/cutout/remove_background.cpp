// Remove background, and the recent cut-out list behind its lock.
#include "image/cutout/remove_background.h"

#include <chrono>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/menu_order.h"
#include "core/output.h"
#include "image/cutout/pipeline.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/pix.h"
#include "image/pixels/cutouts.h"
#include "image/targets.h"

namespace quorla {
namespace {

struct RecentCutouts {
  std::mutex lock;  // held only while the list is edited
  std::vector<CutoutRecord> records;
};

// The list is built on the first call, which C++ makes safe between threads, and lives until the
// program ends. Callers get a reference, so they all share one lock and must hold it while they
// touch the records.
RecentCutouts& recent_cutouts() {
  static RecentCutouts list;
  return list;
}

}  // namespace

void record_cutout_doubt(const std::filesystem::path& output, float doubt) {
  RecentCutouts& list = recent_cutouts();
  std::lock_guard held(list.lock);
  add_cutout_record(list.records, CutoutRecord{output, doubt});
}

// Reading a score consumes it: a second call for the same output finds no record and returns
// nothing, which differs from a recorded doubt of 0.
std::optional<float> take_cutout_doubt(const std::filesystem::path& output) {
  RecentCutouts& list = recent_cutouts();
  std::lock_guard held(list.lock);
  for (auto it = list.records.begin(); it != list.records.end(); ++it) {
    if (!same_path_components(it->path, output)) continue;
    // The score is copied out first because the erase invalidates the iterator; returning at once
    // keeps the loop from advancing it.
    const float doubt = it->doubt;
    list.records.erase(it);
    return doubt;
  }
  return std::nullopt;
}

Result<std::filesystem::path> remove_background(ImageJob& job) {
  const auto start = std::chrono::steady_clock::now();
  const JobContext& context = job.context;
  // Later steps use this text as their error message, so it must be set before the decode starts.
  job.failure = "Could not read this photo.";
  auto decoded = load_image_to_vfile(job, DecodeOptions{false, true});
  if (!decoded) return decoded.take_error();
  auto pixels = read_vfile_pixels(decoded->path);
  // The decoded file goes before the read's result is checked, so a failed read does not leave it
  // behind.
  remove_file_quietly(decoded->path);
  if (!pixels) return pixels.take_error();
  context.report(0.35f);
  log_cutout_timing("decoded", start);

  auto cut = run_cutout_pipeline(*pixels, context);
  if (!cut) return cut.take_error();
  log_cutout_line(fmt::format("doubt {:.4f}", cut->doubt));
  log_cutout_timing("cut", start);
  *pixels = PixelImage{};

  auto intermediate = new_job_temp_path(job, "v");
  if (!intermediate) return intermediate.take_error();
  if (auto st = write_vfile(*intermediate, cut->image); !st) return st.take_error();
  // Only the image is emptied, now that the intermediate holds it; the doubt is still read after
  // the output is placed.
  cut->image = PixelImage{};
  auto info = read_vfile_info(*intermediate);
  if (!info) return info.take_error();
  auto output = new_output_temp_path(job, "png");
  if (!output) return output.take_error();
  const ImageTarget* png = find_image_target("PNG");
  // From here on, a step that reports the job's failure text names the save instead of the
  // reading.
  job.failure = "Could not save the PNG file.";
  if (auto st = png->save(job, Encoding{*intermediate, *info, *output, EncodeOptions{}}); !st) return st.take_error();
  log_cutout_timing("encoded", start);

  auto placed = place_image_output(job, *output, tool_suffix("Remove background"), "png");
  if (!placed) return placed.take_error();
  // The key is the placed path, not the temporary one, and a job that failed earlier has returned
  // without leaving a record.
  record_cutout_doubt(*placed, cut->doubt);
  return placed;
}

}  // namespace quorla
