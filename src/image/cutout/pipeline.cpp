// The cut-out pipeline.
#include "image/cutout/pipeline.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

#include "image/cutout/float_planes.h"
#include "image/cutout/model.h"
#include "image/cutout/plane_arena.h"
#include "image/cutout/refine.h"
#include "image/pixels/cutouts.h"
#include "image/pixels/row_workers.h"

namespace quorla {
namespace {

std::mutex refine_lock;

std::uint64_t cutout_round_u64(double v) { return v > 0 ? static_cast<std::uint64_t>(std::round(v)) : 0; }
std::uint64_t to_u64(double v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

// clamp(round(v * 255), 0, 255), halves away from zero, without a call to the library's round.
std::uint8_t cutout_to_byte(float v) {
  const float x = v * 255.0f;
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  const float whole = static_cast<float>(static_cast<int>(x));  // exact below 255, as is x - whole
  return static_cast<std::uint8_t>(x - whole >= 0.5f ? whole + 1.0f : whole);
}

// The model passes under the model's lock: the coarse mask, and the crop's when step 5 allows it.
Result<CutoutMasks> run_model_passes(std::span<const std::uint8_t> rgb, std::uint64_t W, std::uint64_t H,
                                     const ProgressSink& sink) {
  const auto t0 = std::chrono::steady_clock::now();
  auto model = cutout_model_slot().acquire(load_cutout_model);
  if (!model) return model.take_error();
  log_cutout_line(elapsed_since("model ready", t0));
  if (is_cancelled(sink)) return fail(kCancelledText);
  CutoutMasks masks;
  masks.side = (*model)->model->side;
  auto coarse = infer_cutout_mask(**model, rgb, W, H, sink);
  if (!coarse) return coarse.take_error();
  masks.coarse = std::move(*coarse);
  if (auto crop = decide_cutout_crop(masks.coarse, masks.side, W, H)) {
    if (is_cancelled(sink)) return fail(kCancelledText);
    const std::uint64_t cw = crop->x1 - crop->x0, ch = crop->y1 - crop->y0;
    std::vector<std::uint8_t> part(cw * ch * 3);
    for (std::uint64_t y = 0; y < ch; ++y) {
      const auto from = rgb.begin() + static_cast<std::ptrdiff_t>(((crop->y0 + y) * W + crop->x0) * 3);
      std::copy(from, from + static_cast<std::ptrdiff_t>(cw * 3), part.begin() + static_cast<std::ptrdiff_t>(y * cw * 3));
    }
    auto mask = infer_cutout_mask(**model, part, cw, ch, sink);
    if (!mask) return mask.take_error();
    masks.crop = std::move(*mask);
    masks.crop_x = crop->x0;
    masks.crop_y = crop->y0;
    masks.crop_width = cw;
    masks.crop_height = ch;
  }
  return masks;
}

// One pixel of a blur-fusion pass: i its colour, a its alpha, A the blurred alpha, P and Q the
// means of F * alpha and (1 - alpha) * B. Returns the new F; Bh is the new B.
inline float fuse_pixel(float i, float a, float A, float P, float Q, float& Bh) {
  const float t = std::min(a + a, 1.0f) * 0.7647059f + 0.23529412f;
  const float lo = i - t, hi = i + t;
  const float Fh = P / (A + 0.00001f);
  Bh = Q / ((1.0f - A) + 0.00001f);
  float f = (i - Fh * a - (1.0f - a) * Bh) * a + Fh;
  f = std::clamp(f, 0.0f, 1.0f);
  return std::min(std::max(f, lo), hi);
}

}  // namespace

std::vector<std::uint8_t> cutout_rgb_copy(const PixelImage& input) {
  const std::size_t n = input.width * input.height, bands = input.bands;
  std::vector<std::uint8_t> rgb;
  reserve_with_large_pages(rgb, n * 3);
  rgb.resize(n * 3);
  const bool grey = bands <= 2;
  if (!input.sixteen_bit) {
    const std::uint8_t* in = input.pixels.data();
    run_rows_range(input.height, [&](std::size_t start, std::size_t end) {
      for (std::size_t p = start * input.width; p < end * input.width; ++p)
        for (std::size_t c = 0; c < 3; ++c) rgb[p * 3 + c] = in[p * bands + (grey ? 0 : c)];
    });
    return rgb;
  }
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint32_t v = read_sample(input, p * bands + (grey ? 0 : c));
      rgb[p * 3 + c] = input.sixteen_bit
                           ? static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(v) / 65535.0f * 255.0f), 0.0f, 255.0f))
                           : static_cast<std::uint8_t>(v);
    }
  }
  return rgb;
}

std::optional<CutoutCrop> decide_cutout_crop(std::span<const float> coarse, std::uint64_t s, std::uint64_t W,
                                             std::uint64_t H) {
  std::uint64_t c0 = s, c1 = 0, r0 = s, r1 = 0;
  bool any = false;
  for (std::uint64_t y = 0; y < s; ++y)
    for (std::uint64_t x = 0; x < s; ++x)
      if (coarse[y * s + x] > 0.5f) {
        any = true;
        c0 = std::min(c0, x), c1 = std::max(c1, x + 1), r0 = std::min(r0, y), r1 = std::max(r1, y + 1);
      }
  if (!any) return std::nullopt;
  const double left = double(c0) / double(s), right = double(c1) / double(s);
  const double top = double(r0) / double(s), bottom = double(r1) / double(s);
  const double m = 0.08 * std::max((right - left) * double(W), (bottom - top) * double(H));
  CutoutCrop crop;
  crop.x0 = to_u64(std::max(0.0, std::floor(left * double(W) - m)));
  crop.y0 = to_u64(std::max(0.0, std::floor(top * double(H) - m)));
  crop.x1 = std::min(W, to_u64(std::ceil(right * double(W) + m)));
  crop.y1 = std::min(H, to_u64(std::ceil(bottom * double(H) + m)));
  if (crop.x1 <= crop.x0 || crop.y1 <= crop.y0) return std::nullopt;
  const std::uint64_t cw = crop.x1 - crop.x0, ch = crop.y1 - crop.y0;
  if (ch < 32 || cw < 32 || double(cw) * double(ch) > 0.6 * double(W) * double(H)) return std::nullopt;
  return crop;
}

bool estimate_cutout_colours(std::span<const std::uint8_t> rgb, std::span<const float> alpha, std::uint64_t width,
                             std::uint64_t height, std::span<std::uint8_t> rgba, const ProgressSink& sink,
                             BlockPool* pool) {
  const std::size_t W = width, H = height, n = W * H;
  const BlurFusionRadii radii = blur_fusion_radii(W, H);
  // Two whole planes serve all three colours, the two blurred alphas. The passes keep only bands of
  // rows: the first pass makes F and B a band at a time, and the second takes each band as it comes.
  PlaneArena arena(n, pool);
  Plane A1 = arena.take(), A2 = arena.take();
  PlanePieces scratch(arena);
  const std::size_t wide_ring = box_scratch_size(W, H, radii.wide), narrow_ring = box_scratch_size(W, H, radii.narrow);
  const std::array<float*, 2> wide_rows{scratch.take(wide_ring), scratch.take(wide_ring)};
  const std::array<float*, 2> narrow_rows{scratch.take(narrow_ring), scratch.take(narrow_ring)};
  const std::size_t step = box_step_rows(H);
  float* const F = scratch.take(std::min(H, step) * W);
  float* const B = scratch.take(std::min(H, step) * W);
  filter_float_plane_into(alpha, W, H, radii.wide, wide_rows[0], A1.data());
  filter_float_plane_into(alpha, W, H, radii.narrow, narrow_rows[0], A2.data());
  // byte / 255 for every byte: the same floats as the division, without one per use.
  std::array<float, 256> unit{};
  for (std::size_t v = 0; v < 256; ++v) unit[v] = static_cast<float>(v) / 255.0f;
  for (std::size_t c = 0; c < 3; ++c) {
    if (is_cancelled(sink)) return false;
    auto I = [&](std::size_t p) { return unit[rgb[3 * p + c]]; };
    BoxStream<2> first(W, H, radii.wide, wide_rows), second(W, H, radii.narrow, narrow_rows);
    while (first.done() < H) {
      // Rows [top, next): F and B at index (y - top) * W + x.
      const std::size_t top = first.done(), next = std::min(H, top + step), base = top * W;
      // First pass (r1, A1) from F = B = I.
      first.feed(next + radii.wide, [&](auto k, std::size_t p) -> float {
        if constexpr (decltype(k)::value == 0) return I(p) * alpha[p];
        else return (1.0f - alpha[p]) * I(p);
      });
      first.emit(next, [&](std::size_t y, std::size_t start, std::size_t count, const float* means) {
        for (std::size_t j = 0; j < count; ++j) {
          const std::size_t p = y * W + start + j;
          F[p - base] = fuse_pixel(I(p), alpha[p], A1[p], means[j], means[count + j], B[p - base]);
        }
      });
      // Second pass (r2, A2) over the rows made so far: only its F is wanted, as the output's byte.
      second.feed(next, [&](auto k, std::size_t p) -> float {
        if constexpr (decltype(k)::value == 0) return F[p - base] * alpha[p];
        else return (1.0f - alpha[p]) * B[p - base];
      });
      second.emit(second.ready(), [&](std::size_t y, std::size_t start, std::size_t count, const float* means) {
        for (std::size_t j = 0; j < count; ++j) {
          const std::size_t p = y * W + start + j;
          float unused = 0;
          rgba[4 * p + c] = cutout_to_byte(fuse_pixel(I(p), alpha[p], A2[p], means[j], means[count + j], unused));
        }
      });
    }
    sink.report(static_cast<float>(c + 1) * 0.08f + 0.7f);
  }
  return true;
}

BlurFusionRadii blur_fusion_radii(std::uint64_t width, std::uint64_t height) {
  const double L = double(std::max(width, height));
  return {std::min<std::uint64_t>(240, std::max<std::uint64_t>(8, cutout_round_u64(L * 90.0 / 2000.0))),
          std::min<std::uint64_t>(16, std::max<std::uint64_t>(2, cutout_round_u64(L * 6.0 / 2000.0)))};
}

Result<CutoutOutput> run_cutout_pipeline(const PixelImage& input, const ProgressSink& sink) {
  const std::uint64_t W = input.width, H = input.height;
  const std::vector<std::uint8_t> rgb = cutout_rgb_copy(input);

  auto masks = run_model_passes(rgb, W, H, sink);  // the model's lock is released on return
  if (!masks) return masks.take_error();
  sink.report(0.55f);

  std::lock_guard refining(refine_lock);
  if (is_cancelled(sink)) return fail(kCancelledText);
  const auto t1 = std::chrono::steady_clock::now();
  // The refinement's working planes are cut from these blocks, which the colour estimate then takes whole.
  BlockPool pool(W * H);
  RefinedAlpha refined = refine_cutout_mask(rgb, W, H, *masks, &pool);
  *masks = {};
  sink.report(0.7f);
  log_cutout_line(elapsed_since("refine", t1));

  CutoutOutput output;
  output.image = new_pixel_image(0, 0, 4, false);
  output.image.width = W;
  output.image.height = H;
  reserve_with_large_pages(output.image.pixels, W * H * 4);
  output.image.pixels.resize(W * H * 4);
  output.image.meta_block = input.meta_block;
  output.doubt = refined.doubt;
  if (!estimate_cutout_colours(rgb, refined.alpha, W, H, output.image.pixels, sink, &pool)) return fail(kCancelledText);
  std::vector<std::uint8_t>& out = output.image.pixels;
  const std::vector<float>& alpha = refined.alpha;
  run_rows_range(H, [&](std::size_t start, std::size_t end) {
    for (std::size_t p = start * W; p < end * W; ++p) out[4 * p + 3] = cutout_to_byte(alpha[p]);
  });
  return output;
}

}  // namespace quorla
