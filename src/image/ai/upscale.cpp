// The Upscale tool: its plan, the tiled model pass, the resampling around the model and the save.
#include "image/ai/upscale.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/output.h"
#include "image/decode.h"
#include "image/onnx/run.h"
#include "image/pixels/cutouts.h"
#include "image/pixels/row_workers.h"
#include "image/tools/save.h"

namespace quorla {

namespace {

constexpr double kOutputBytes = 600'000'000;
constexpr std::uint64_t kTile = 512;
// Tile cores don't overlap, only their margins do. run_upscale_tiles feeds the margin to the model
// and then drops its part of the result.
constexpr std::uint64_t kMargin = 32;

std::mutex& upscale_lock() {
  static std::mutex lock;
  return lock;
}

void log_upscale_timing(std::string_view stage, std::chrono::steady_clock::time_point start) {
  log_timing_line("UPSCALE_TIMING", "upscale timing", stage, start);
}

// round(v x M), half away from zero, within [0, M]; NaN gives 0.
std::uint32_t stored_sample(float v, float max) {
  const float scaled = std::round(v * max);
  // Written as a negated test because every ordered comparison with NaN is false; negatives and
  // NaN must not reach the cast to unsigned. With max 255, 0.5 gives 128 and 1.2 gives 255.
  if (!(scaled > 0.0f)) return 0;
  return scaled >= max ? static_cast<std::uint32_t>(max) : static_cast<std::uint32_t>(scaled);
}

// Red, green and blue of a source pixel over M: bands 0..2, or band 0 three times for grey.
struct RgbReader {
  // Held by reference, so the image must outlive the reader.
  const PixelImage& image;
  float max;
  float at(std::uint64_t pixel, int channel) const {
    const std::uint64_t band = image.bands >= 3 ? static_cast<std::uint64_t>(channel) : 0;
    return static_cast<float>(read_sample(image, pixel * image.bands + band)) / max;
  }
};

}  // namespace

Result<std::uint32_t> upscale_factor(const nlohmann::json& settings) {
  if (!settings.is_object() || !settings.contains("scale") || settings.at("scale").is_null()) return 2u;
  const auto& scale = settings.at("scale");
  // The sign is checked before reading as unsigned, so a negative number can't turn into a large
  // one. A float such as 2.0 is refused, as is a string.
  const bool whole = scale.is_number_unsigned() || (scale.is_number_integer() && scale.get<std::int64_t>() >= 0);
  if (whole) {
    const auto n = scale.get<std::uint64_t>();
    if (n == 2 || n == 4) return static_cast<std::uint32_t>(n);
  }
  return fail(kUpscaleSizeUnreadable);
}

// Tries the full factor first, then a smaller enlargement from a shrunk grid, and refuses below
// 1.25x. The model enlarges 4 times, so each plan picks a grid and a box that bring 4 x grid / box
// to the output size, or just past it.
Result<UpscalePlan> plan_upscale(const UpscaleSource& source, std::uint32_t factor, std::string_view label,
                                 bool on_card) {
  const std::uint64_t w = source.width, h = source.height;
  const double l4 = on_card ? 50'000'000.0 : 12'600'000.0;
  const double l2 = on_card ? 50'000'000.0 : 4'200'000.0;
  const std::uint64_t pixel_bytes = source.bands * (source.sixteen_bit ? 2 : 1);
  // The budget in output pixels: three 8-bit bands allow 200 million, four 16-bit bands 75
  // million.
  const double budget = static_cast<double>(600'000'000 / std::max<std::uint64_t>(pixel_bytes, 1));
  const double side_limit = label == "WEBP" ? 16383.0 : 65535.0;
  const double area = static_cast<double>(w) * static_cast<double>(h);
  const double f = factor;
  const double side_ratio = side_limit / static_cast<double>(std::max<std::uint64_t>(std::max(w, h), 1));
  // The largest enlargement per side. The budget limits an area, hence the root: 5000 x 4000 at 3
  // bytes a pixel gives sqrt(200 / 20) = 3.16, which is below a factor of 4.
  const double allowed = std::min({std::sqrt(budget / area), side_ratio, f});
  if (allowed >= f) {
    if (factor == 4 && area <= l4) return UpscalePlan{w, h, 4 * w, 4 * h, 1, w, h};
    // The model runs on the full source and its 4x result is averaged over 2 x 2 blocks down to
    // 2x.
    if (factor == 2 && area <= l2) return UpscalePlan{w, h, 2 * w, 2 * h, 2, w, h};
    // The lighter way to 2x: halve the source, then use the 4x result as it is. Halves round up,
    // so a width of 5001 gives a grid of 2501 and a model width of 10004, of which 10002 are kept.
    // The extent of 5002 keeps the scale at exactly 2.
    const std::uint64_t hw = (w + 1) / 2, hh = (h + 1) / 2;
    if (factor == 2 && static_cast<double>(hw) * static_cast<double>(hh) <= l4)
      return UpscalePlan{hw, hh, 2 * w, 2 * h, 1, 2 * hw, 2 * hh};
  }
  // How far the source shrinks before the model; a quarter of `allowed` because the model
  // multiplies by 4. For 5000 x 4000 at 3 bytes on the card, s is 0.79, the grid 3952 x 3162 and
  // the output 15808 x 12648.
  const double s = std::min(std::sqrt(l4 / area), allowed * 0.25);
  if (4 * s >= 1.25) {
    const auto shrunk = [s](std::uint64_t n) {
      // Rounding down stays within the limits, and the minimum of 1 keeps a very thin picture from
      // losing a side.
      return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(static_cast<double>(n) * s)));
    };
    const std::uint64_t gw = shrunk(w), gh = shrunk(h);
    return UpscalePlan{gw, gh, 4 * gw, 4 * gh, 1, w, h};
  }
  // Separates a side that is too long from an area that is too big. For WEBP it applies to sides
  // above 13106 pixels.
  if (side_ratio < 1.25) {
    return fail(fmt::format(
        "This picture is too long to upscale. Upscaled pictures can be at most {} pixels on a side.\n{}x{}",
        static_cast<std::uint64_t>(side_limit), w, h));
  }
  // The largest area that still gets 1.25x: the output then has 1.25 squared = 1.5625 times the
  // pixels, and the grid 1 / 10.24 of them. Three 8-bit bands give 128.
  const auto n = static_cast<std::uint64_t>(std::floor(std::min(budget / 1.5625, l4 * 10.24) / 1'000'000.0));
  return fail(fmt::format("This photo is too big to upscale. Quorla can upscale photos up to about {} megapixels.\n{}x{}",
                          n, w, h));
}

// A grid 1100 wide has tiles at 0, 512 and 1024, the last 76 wide. The middle one is padded from
// 480 to 1056, the last from 992 to 1100.
std::vector<UpscaleTile> upscale_tiles(std::uint64_t grid_width, std::uint64_t grid_height) {
  std::vector<UpscaleTile> tiles;
  for (std::uint64_t y = 0; y < grid_height; y += kTile) {
    for (std::uint64_t x = 0; x < grid_width; x += kTile) {
      UpscaleTile t;
      t.x = x;
      t.y = y;
      t.width = std::min(kTile, grid_width - x);
      t.height = std::min(kTile, grid_height - y);
      // Taking off min(x, kMargin) avoids an unsigned wrap at the left edge. At the grid's borders
      // the margin is simply shorter.
      t.pad_x = x - std::min(x, kMargin);
      t.pad_y = y - std::min(y, kMargin);
      t.pad_width = std::min(grid_width, x + t.width + kMargin) - t.pad_x;
      t.pad_height = std::min(grid_height, y + t.height + kMargin) - t.pad_y;
      tiles.push_back(t);
    }
  }
  return tiles;
}

WeightTable upscale_taps(double scale, std::uint64_t last, std::uint64_t count) {
  // No source length bound: positions past the last index clamp to it and merge into its tap.
  const auto capped = static_cast<std::int64_t>(std::min<std::uint64_t>(last, std::numeric_limits<std::int64_t>::max()));
  // `count` is separate from `scale`, so enlarge_alpha can ask for fewer outputs than the scale
  // spans.
  return collect_bicubic_weights(scale, std::numeric_limits<std::uint64_t>::max(), capped, 0, count);
}

void resample_rgb_rows(std::span<const float> plane, std::uint64_t source_width, const WeightTable& columns,
                       const WeightTable& rows, std::span<float> part, std::size_t first, std::size_t count) {
  const std::size_t out_width = columns.size();
  // Counted in floats: three channels for each output pixel of each row.
  if (part.size() < count * 3 * out_width) throw Panic("resampled rows shorter than their row count");
  // Scratch rows belong to the call, so workers running side by side share only data they read.
  std::vector<float> t(3 * source_width), o(3 * out_width);
  for (std::size_t i = 0; i < count; ++i) {
    // The taps add into `t`, so it must be cleared for every output row. Blending the source rows
    // first means the column pass below works on a single row.
    std::fill(t.begin(), t.end(), 0.0f);
    for (const ResampleTap& tap : rows[first + i]) {
      const float* row = plane.data() + tap.index * 3 * source_width;
      for (std::size_t e = 0; e < t.size(); ++e) t[e] += tap.weight * row[e];
    }
    for (std::size_t x = 0; x < out_width; ++x) {
      float sum[3] = {0, 0, 0};
      for (const ResampleTap& tap : columns[x])
        for (int c = 0; c < 3; ++c) sum[c] += tap.weight * t[3 * tap.index + c];
      for (int c = 0; c < 3; ++c) o[3 * x + c] = sum[c];
    }
    std::copy(o.begin(), o.end(), part.begin() + static_cast<std::ptrdiff_t>(i * 3 * out_width));
  }
}

// The same two passes as resample_rgb_rows on one channel, but the result is written straight into
// the interleaved output, touching only the last band.
void resample_alpha_rows(std::span<const float> alpha, std::uint64_t source_width, const WeightTable& columns,
                         const WeightTable& rows, std::span<std::uint8_t> part, std::size_t first, std::size_t count,
                         const AlphaTarget& target) {
  std::vector<float> t(source_width), o(columns.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::fill(t.begin(), t.end(), 0.0f);
    for (const ResampleTap& tap : rows[first + i]) {
      const float* row = alpha.data() + tap.index * source_width;
      for (std::size_t e = 0; e < t.size(); ++e) t[e] += tap.weight * row[e];
    }
    for (std::size_t x = 0; x < o.size(); ++x) {
      float sum = 0;
      for (const ResampleTap& tap : columns[x]) sum += tap.weight * t[tap.index];
      o[x] = sum;
    }
    std::uint8_t* out = part.data() + i * target.row_stride;
    for (std::size_t x = 0; x < o.size(); ++x) {
      const std::uint32_t v = stored_sample(o[x], target.max);
      // Byte offset of the pixel's last band: with 4 bands of 2 bytes, x = 1 gives (2 x 4 - 1) x 2
      // = 14.
      std::uint8_t* at = out + ((x + 1) * target.bands - 1) * target.sample_bytes;
      // The low byte goes first, and the high byte only for 16-bit samples.
      at[0] = static_cast<std::uint8_t>(v);
      if (target.sample_bytes == 2) at[1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
}

Status run_upscale_tiles(const PixelImage& source, const UpscalePlan& plan, PixelImage& output,
                         LoadedUpscaleModel& model, const ProgressSink& sink) {
  // Scales samples to 0..1 on reading and back on writing, so `output` must have the source's
  // sample depth.
  const float max = static_cast<float>(source.max_sample());
  const RgbReader reader{source, max};
  const std::uint64_t gw = plan.grid_width, gh = plan.grid_height;
  // The model grid: the source itself, or the source shrunk by area coverage.
  std::vector<float> grid;
  const bool direct = gw == source.width && gh == source.height;
  if (!direct) {
    std::vector<float> plane(3 * source.width * source.height);
    for (std::uint64_t p = 0; p < source.width * source.height; ++p)
      for (int c = 0; c < 3; ++c) plane[3 * p + c] = reader.at(p, c);
    // The scale comes from the plan's extent, not the source width, so a halved odd width still
    // uses exactly 2. Taps past the last real column fall on that column.
    const WeightTable columns =
        upscale_taps(static_cast<double>(plan.source_extent_width) / static_cast<double>(gw), source.width - 1, gw);
    const WeightTable rows =
        upscale_taps(static_cast<double>(plan.source_extent_height) / static_cast<double>(gh), source.height - 1, gh);
    grid.resize(3 * gw * gh);
    // Each worker gets its own span of grid rows, so the shared lambda writes without locking.
    run_rows_split<float>(gh, grid, 3 * gw, [&](std::span<float> part, std::size_t first, std::size_t count) {
      resample_rgb_rows(plane, source.width, columns, rows, part, first, count);
    });
  }
  const auto grid_at = [&](std::uint64_t x, std::uint64_t y, int c) {
    return direct ? reader.at(y * gw + x, c) : grid[3 * (y * gw + x) + static_cast<std::uint64_t>(c)];
  };

  const auto tiles = upscale_tiles(gw, gh);
  const std::uint64_t box = plan.box;
  const float inv_area = 1.0f / static_cast<float>(box * box);
  for (std::size_t k = 0; k < tiles.size(); ++k) {
    const UpscaleTile& t = tiles[k];
    if (is_cancelled(sink)) return fail(kCancelledText);
    std::vector<float> tensor(3 * t.pad_width * t.pad_height);
    // The model input is planar, all of one channel before the next, while the source and the grid
    // are interleaved.
    for (int c = 0; c < 3; ++c)
      for (std::uint64_t r = 0; r < t.pad_height; ++r)
        for (std::uint64_t q = 0; q < t.pad_width; ++q)
          tensor[(static_cast<std::uint64_t>(c) * t.pad_height + r) * t.pad_width + q] = grid_at(t.pad_x + q, t.pad_y + r, c);
    auto out = run_upscale_model(model.session, sink, UpscaleModelInputs{t.pad_height, t.pad_width, tensor, model.input_name});
    if (!out) return out.take_error();
    tensor = {};
    const std::uint64_t out_w = 4 * t.pad_width, out_h = 4 * t.pad_height, plane = out_w * out_h;
    // Size and place of the tile's core in the output. The divisions are exact because box is 1 or
    // 2: a core 512 wide becomes 2048 or 1024.
    const std::uint64_t fw = 4 * t.width / box, fh = 4 * t.height / box;
    const std::uint64_t x0 = 4 * t.x / box, y0 = 4 * t.y / box;
    // Cuts off what a rounded-up grid produces past the output. In the 5001 example the last tile
    // starts at 8192 and keeps 1810 of its 1812 columns. The comparison comes first so the
    // unsigned difference can't wrap.
    const std::uint64_t rows = std::min(fh, output.height > y0 ? output.height - y0 : 0);
    const std::uint64_t cols = std::min(fw, output.width > x0 ? output.width - x0 : 0);
    // The margin to skip, in model pixels before averaging: a tile at 512 padded from 480 skips 4
    // x 32 = 128.
    const std::uint64_t oy = 4 * (t.y - t.pad_y), ox = 4 * (t.x - t.pad_x);
    for (std::uint64_t i = 0; i < rows; ++i) {
      for (std::uint64_t j = 0; j < cols; ++j) {
        float v[3];
        for (int c = 0; c < 3; ++c) {
          float sum = 0;
          // Averages one box x box block of the model's output; with box 1 this is a single
          // sample.
          for (std::uint64_t a = 0; a < box; ++a)
            for (std::uint64_t b = 0; b < box; ++b)
              sum += (*out)[static_cast<std::uint64_t>(c) * plane + (oy + i * box + a) * out_w + ox + j * box + b];
          v[c] = inv_area * sum;
        }
        const std::uint64_t pixel = (y0 + i) * output.width + x0 + j;
        // Colour fills bands 0 to 2, grey takes the mean of the three channels. An alpha band is
        // not written here but by enlarge_alpha.
        if (output.bands >= 3) {
          for (int c = 0; c < 3; ++c) write_sample(output, pixel * output.bands + c, stored_sample(v[c], max));
        } else {
          write_sample(output, pixel * output.bands, stored_sample((v[0] + v[1] + v[2]) / 3.0f, max));
        }
      }
    }
    // Moves from 0.62 to 0.92 by finished tiles: 5 of 10 reports 0.77.
    sink.report(0.62f + 0.3f * static_cast<float>(k + 1) / static_cast<float>(tiles.size()));
  }
  return {};
}

void enlarge_alpha(const PixelImage& source, const UpscalePlan& plan, PixelImage& output) {
  const float max = static_cast<float>(source.max_sample());
  // The full size of the model's result, which may be a little larger than the output. Scaling by
  // it and then asking only for the output's rows and columns keeps alpha lined up with the
  // colour.
  const std::uint64_t uw = 4 * plan.grid_width / plan.box, uh = 4 * plan.grid_height / plan.box;
  const std::vector<float> alpha = collect_alpha_samples(source, 0, source.width * source.height, max);
  const WeightTable columns = upscale_taps(static_cast<double>(plan.source_extent_width) / static_cast<double>(uw),
                                           source.width - 1, std::min(uw, output.width));
  const WeightTable rows = upscale_taps(static_cast<double>(plan.source_extent_height) / static_cast<double>(uh),
                                        source.height - 1, std::min(uh, output.height));
  // The stride is in bytes, since the workers address the output as bytes whatever its depth.
  const AlphaTarget target{max, output.bands, output.sixteen_bit ? 2u : 1u,
                           output.bands * output.width * (output.sixteen_bit ? 2u : 1u)};
  run_rows_split<std::uint8_t>(rows.size(), output.pixels, target.row_stride,
                               [&](std::span<std::uint8_t> part, std::size_t first, std::size_t count) {
                                 resample_alpha_rows(alpha, source.width, columns, rows, part, first, count, target);
                               });
}

Result<std::filesystem::path> upscale_image(const nlohmann::json& settings, const JobContext& context, ImageJob& job) {
  auto factor = upscale_factor(settings);
  if (!factor) return factor.take_error();
  const auto start = std::chrono::steady_clock::now();
  const std::string_view label = output_format_for_image(job.source);
  job.failure = "Could not read this photo.";
  auto decoded = load_image_to_vfile(job, {label == "PNG" || label == "TIFF", true});
  if (!decoded) return decoded.take_error();

  auto& slot = upscale_model_slot();
  // Called before upscale_lock is taken, so a failed fill ends the job without queueing on that
  // mutex.
  if (auto filled = slot.fill(load_upscale_model); !filled) return filled.take_error();
  log_upscale_timing("model ready", start);

  // Held until the function returns, so the full-size pixels read and made below exist for one
  // upscale at a time, through its save.
  std::lock_guard one_at_a_time(upscale_lock());
  auto acquired = slot.acquire(load_upscale_model);
  if (!acquired) return acquired.take_error();
  // Kept in an optional so it can be let go before the save instead of at the end of the function.
  std::optional<LockedModel<LoadedUpscaleModel>> model(std::move(*acquired));

  const UpscaleSource facts{decoded->info.width, decoded->info.height, decoded->info.bands,
                            decoded->info.band_format == 2};
  // Planned only after the model is acquired, because the grid limits depend on whether its
  // session is on the card.
  auto plan = plan_upscale(facts, *factor, label, (*model)->session.on_card);
  if (!plan) return plan.take_error();

  auto pixels = read_vfile_pixels(decoded->path);
  if (!pixels) return pixels.take_error();
  // Must follow the read of the pixels. A file marked from_source is left in place.
  if (!decoded->from_source) remove_file_quietly(decoded->path);
  context.report(0.62f);
  log_upscale_timing("decoded", start);

  // Takes the source's bands and depth, which both passes rely on when they write samples.
  PixelImage output = new_pixel_image(plan->output_width, plan->output_height, pixels->bands, pixels->sixteen_bit);
  output.meta_block = pixels->meta_block;
  if (auto run = run_upscale_tiles(*pixels, *plan, output, **model, context); !run) return run.take_error();
  // Two or four bands mean grey or colour with alpha last; the tile pass leaves that band
  // unwritten.
  if (pixels->bands == 2 || pixels->bands == 4) {
    if (is_cancelled(context)) return fail(kCancelledText);
    enlarge_alpha(*pixels, *plan, output);
  }
  model.reset();
  // Neither the model nor the source pixels are needed for the save. Emptying a vector can keep
  // its storage, so shrink_to_fit asks for that to be given back.
  pixels->pixels = {};
  pixels->pixels.shrink_to_fit();
  log_upscale_timing("upscaled", start);

  SaveOptions options;
  options.drop_intermediate_when_encoded = true;
  // Captures `start` by reference, so the callback must run before this function returns.
  options.when_encoded = [&] { log_upscale_timing("encoded", start); };
  return save_tool_result(output, label, "Upscale", options, job);
}

}  // namespace quorla
