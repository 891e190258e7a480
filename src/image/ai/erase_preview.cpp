// Eraser previews.
#include "image/ai/erase_preview.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "image/helper_runs.h"
#include "image/job.h"
#include "image/pixels/row_workers.h"

namespace quorla {

// Rounds left and top down and right and bottom up, so a partly touched preview pixel is included.
// At 4000 to 1000 pixels wide, a box from 10 to 11 maps to 2.5 and 2.75 and becomes 2 to 3. The
// left + 1 and top + 1 minimums keep at least one pixel when both edges land on the same whole
// number.
PatchBox scale_box_to_preview(const PatchBox& box, std::uint64_t width, std::uint64_t height, std::uint64_t pw,
                              std::uint64_t ph) {
  const auto over = [](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return static_cast<double>(a) * static_cast<double>(b) / static_cast<double>(c);
  };
  PatchBox out;
  out.left = static_cast<std::uint64_t>(std::floor(over(pw, box.left, width)));
  out.top = static_cast<std::uint64_t>(std::floor(over(ph, box.top, height)));
  out.right = std::max(std::min(pw, static_cast<std::uint64_t>(std::ceil(over(pw, box.right, width)))), out.left + 1);
  out.bottom = std::max(std::min(ph, static_cast<std::uint64_t>(std::ceil(over(ph, box.bottom, height)))), out.top + 1);
  return out;
}

// `box` is in preview pixels. The weights are made for the whole pw x ph preview and the box only
// picks a part of it, so a part lines up with the same pixels of the full preview. `job` holds
// pointers to the two tables, which must outlive the resize.
PixelImage resize_preview_region(const PixelImage& picture, std::uint64_t pw, std::uint64_t ph, const PatchBox& box) {
  const WeightTable columns =
      collect_resize_weights(static_cast<double>(picture.width) / static_cast<double>(pw), picture.width, 0, pw);
  const WeightTable rows =
      collect_resize_weights(static_cast<double>(picture.height) / static_cast<double>(ph), picture.height, 0, ph);
  const RegionResize job{&picture, &columns, &rows, box.left, box.top, box.right - box.left};
  PixelImage out;
  out.width = box.right - box.left;
  out.height = box.bottom - box.top;
  out.bands = region_channels(picture);
  out.pixels = resize_region(job, out.height);
  return out;
}

// Writes the pixels to an intermediate file, lets vips turn that into a scratch PNG, and only then
// puts it at `path`. The session takes an existing preview file as finished, so a failed
// conversion must not leave one there.
Status save_preview_png(const PixelImage& preview, const std::filesystem::path& path, const std::filesystem::path& photo,
                        const ProgressSink& sink) {
  auto job = new_image_job(photo);
  if (!job) return job.take_error();
  auto intermediate = new_job_temp_path(*job, "v");
  if (!intermediate) return intermediate.take_error();
  if (auto written = write_vfile(*intermediate, preview); !written) return written.take_error();
  auto scratch = new_job_temp_path(*job, "png");
  if (!scratch) return scratch.take_error();
  if (auto made = run_vips({"copy", intermediate->string(), scratch->string() + "[compression=1,keep=none]"}, sink,
                           "Could not make the preview.");
      !made)
    return made.take_error();
  std::error_code ec;
  // A rename fails when the two paths are on different file systems; the copy covers that case and
  // replaces a file already at `path`.
  std::filesystem::rename(*scratch, path, ec);
  if (ec) {
    std::error_code copy_ec;
    std::filesystem::copy_file(*scratch, path, std::filesystem::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) return fail(fmt::format("Could not make the preview.\n{}", copy_ec.message()));
  }
  return {};
}

}  // namespace quorla
