// Crop, rotate and flip.
#include "image/tools/crop.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/helper_runs.h"
#include "image/targets.h"
#include "image/tools/save.h"
#include "image/tools/settings.h"

namespace quorla {

namespace {

// Runs a crop, quarter turn and flips as a chain of vips commands over scratch files.
// run_crop_tool reads the turn and flips, decodes the photo, turns the fractional box into pixels
// with crop_box_for, and queues just the steps that change something. Each step reads the file the
// previous one wrote. The result is either written by the last step itself or passed to the
// target's saver, and is then placed as the job's output.
constexpr const char* kCropFailed = "Could not crop this photo.";

// Truncates toward zero and saturates at the 32-bit range. The negated test also sends NaN to 0,
// since converting NaN or an out-of-range double to an integer is undefined.
std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// Whole number toward zero, saturating at the 64-bit range.
std::int64_t truncate_i64(double v) {
  // As a double this literal rounds up to 2^63, the first value that no longer fits, so the
  // comparison must include equality.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

}  // namespace

// Rounds the two edges rather than the size, so boxes that share a fractional edge also share the
// pixel edge. With width 1000, x 0.8 and w 0.5 give left 800 and a right edge of 1300 cut to 1000,
// so 200 columns remain. With x 1, left is held at 999 and right at 1000, which leaves one column.
CropBox crop_box_for(double x, double y, double w, double h, std::uint32_t width, std::uint32_t height) {
  x = std::clamp(x, 0.0, 1.0), y = std::clamp(y, 0.0, 1.0), w = std::clamp(w, 0.0, 1.0), h = std::clamp(h, 0.0, 1.0);
  const double wd = width, hd = height;
  const std::uint32_t left = std::min(to_u32(std::round(x * wd)), width - 1);
  const std::uint32_t top = std::min(to_u32(std::round(y * hd)), height - 1);
  const std::uint32_t right = std::clamp(to_u32(std::round((x + w) * wd)), left + 1, width);
  const std::uint32_t bottom = std::clamp(to_u32(std::round((y + h) * hd)), top + 1, height);
  return {left, top, right - left, bottom - top};
}

// The turn and flips are checked before the decode, so a bad value there fails without that cost.
// The box has to wait for the decoded size.
Result<std::filesystem::path> run_crop_tool(const nlohmann::json& settings, const JobContext& context, ImageJob& job) {
  auto rotate = read_optional_number(settings, "rotate");
  if (!rotate) return rotate.take_error();
  auto flip_h = read_optional_switch(settings, "flip_h");
  if (!flip_h) return flip_h.take_error();
  auto flip_v = read_optional_switch(settings, "flip_v");
  if (!flip_v) return flip_v.take_error();
  // Truncation comes before the check, so 90.9 counts as 90, while -90 and 360 are refused.
  const std::int64_t turn = truncate_i64(rotate->value_or(0));
  if (turn != 0 && turn != 90 && turn != 180 && turn != 270) return fail(fmt::format("{} is not a quarter turn.", turn));

  const std::string_view format = output_format_for_image(job.source);
  const ImageTarget* target = find_image_target(format);
  if (!target || !target->save) return fail(fmt::format("Quorla cannot make {} files from images.", format));
  job.failure = kCropFailed;
  auto decoded = load_image_to_vfile(job, {target->keeps_16_bit, false});
  if (!decoded) return decoded.take_error();
  const std::uint32_t width = decoded->info.width, height = decoded->info.height;

  // A box that is missing or not an object becomes null. Fractions that are not given keep the
  // defaults below, which select the whole picture.
  nlohmann::json box = settings.is_object() && settings.contains("box") ? settings["box"] : nlohmann::json();
  if (!box.is_object()) box = nlohmann::json();
  double fractions[4] = {0, 0, 1, 1};
  const char* keys[4] = {"x", "y", "w", "h"};
  for (int i = 0; i < 4; ++i) {
    auto v = read_optional_number(box, keys[i]);
    if (!v) return v.take_error();
    if (*v) fractions[i] = **v;
  }
  const CropBox crop = crop_box_for(fractions[0], fractions[1], fractions[2], fractions[3], width, height);

  // The order matters: the box is in coordinates of the unturned picture, so the crop goes first,
  // and the flips act on the picture as already turned. A setting that changes nothing adds no
  // step, which avoids an extra intermediate.
  std::vector<std::vector<std::string>> steps;
  if (crop.width != width || crop.left != 0 || crop.top != 0 || crop.height != height)
    steps.push_back({"crop", std::to_string(crop.left), std::to_string(crop.top), std::to_string(crop.width),
                     std::to_string(crop.height)});
  if (turn != 0) steps.push_back({"rot", fmt::format("d{}", turn)});
  if (flip_h->value_or(false)) steps.push_back({"flip", "horizontal"});
  if (flip_v->value_or(false)) steps.push_back({"flip", "vertical"});

  auto output = new_output_temp_path(job, target->extension);
  if (!output) return output.take_error();
  // A grey or colour 8-bit picture saved as JPEG needs nothing between the last step and the save:
  // that step writes the JPEG itself, with the saver's options, instead of one more intermediate.
  const std::optional<std::string> jpeg_options =
      target->save == &save_jpeg && decoded->info.band_format == 0 && (decoded->info.bands == 1 || decoded->info.bands == 3)
          ? std::optional<std::string>(jpeg_save_option_text(EncodeOptions{}))
          : std::nullopt;
  std::filesystem::path current = decoded->path;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    // The input and output paths go in right after the operation name, so a crop becomes: crop,
    // input, output, left, top, width, height.
    std::vector<std::string> args = std::move(steps[i]);
    std::filesystem::path next;
    if (last && jpeg_options) {
      next = *output;
      args.insert(args.begin() + 1, {current.string(), output->string() + *jpeg_options});
    } else {
      auto scratch = new_job_temp_path(job, "v");
      if (!scratch) return scratch.take_error();
      next = *scratch;
      args.insert(args.begin() + 1, {current.string(), next.string()});
    }
    if (auto st = run_vips(std::move(args), context, kCropFailed); !st) return st.take_error();
    current = next;
  }
  // True when there were no steps or when the last one wrote an intermediate. The size and format
  // are read again because a crop or turn may have changed them.
  if (current != *output) {
    auto info = read_vfile_info(current);
    if (!info) return info.take_error();
    if (auto st = target->save(job, Encoding{current, *info, *output, EncodeOptions{}}); !st) return st.take_error();
  }
  return place_image_output(job, *output, tool_suffix("Crop"), target->extension);
}

}  // namespace quorla
