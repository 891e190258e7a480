// Object removal by inpainting.
#include "image/ai/erase_inpaint.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "core/env.h"
#include "image/cutout/float_planes.h"
#include "image/onnx/run.h"
#include "image/pixels/cutouts.h"

namespace quorla {

namespace {

// Both models work on a square of this side; kPlane, 262144 pixels, is also the distance between
// two colour planes in their buffers.
constexpr std::uint64_t kSide = 512;
constexpr std::uint64_t kPlane = kSide * kSide;

std::uint8_t byte_of(float v) {
  const float r = std::round(v);
  // Written as a negation so that NaN, which fails every comparison, becomes 0 as well; converting
  // it to an integer would be undefined.
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

std::uint64_t splitmix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z;
}

// The weights add up to 1, so a grey pixel keeps its level.
float luminance(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// The crop's pixels of a W x H byte mask as floats 0 and 1.
std::vector<float> crop_plane(std::span<const std::uint8_t> mask, std::uint64_t width, const TileRect& crop) {
  const std::uint64_t cw = crop.right - crop.left, ch = crop.bottom - crop.top;
  std::vector<float> plane(cw * ch);
  for (std::uint64_t y = 0; y < ch; ++y)
    for (std::uint64_t x = 0; x < cw; ++x)
      plane[y * cw + x] = mask[(crop.top + y) * width + crop.left + x] ? 1.0f : 0.0f;
  return plane;
}

// One tile on its way through the model: the crop in picture coordinates, its pixels at full size,
// and the same area scaled to the model's square. A 1 in model_mask marks a pixel to be filled.
struct Tile {
  TileRect crop;
  std::uint64_t cw = 0, ch = 0;
  std::vector<std::uint8_t> crop_rgb;  // cw x ch x 3
  std::vector<std::uint8_t> model_rgb;  // 512 x 512 x 3, interleaved
  std::vector<std::uint8_t> model_mask;  // 512 x 512 of 0 and 1
};

// Model RGB with the model's pixels where the model mask is 1 (planar output of the model).
template <class T>
std::vector<std::uint8_t> merge_output(const Tile& tile, const std::vector<T>& out) {
  // Starting from the model's input keeps everything outside the mask as it went in, whatever the
  // model returned there. The output is planar (c * kPlane + i), the result interleaved (i * 3 +
  // c).
  std::vector<std::uint8_t> merged = tile.model_rgb;
  for (std::uint64_t i = 0; i < kPlane; ++i) {
    if (!tile.model_mask[i]) continue;
    for (std::uint64_t c = 0; c < 3; ++c) {
      if constexpr (std::is_same_v<T, float>) merged[i * 3 + c] = byte_of(out[c * kPlane + i]);
      else merged[i * 3 + c] = out[c * kPlane + i];
    }
  }
  return merged;
}

Result<std::vector<std::uint8_t>> run_model(EraseModel model, const Tile& tile, const ProgressSink& sink) {
  auto& slot = eraser_model_slot(model);
  auto acquired = slot.acquire([model] { return load_eraser_model(model); });
  if (!acquired) return acquired.take_error();
  // Cancellation may have come while the model was being acquired, so it is tested before the
  // costly run.
  if (is_cancelled(sink)) return fail(kCancelledText);
  const auto start = std::chrono::steady_clock::now();
  // A placeholder; both branches replace it or return their own error.
  Result<std::vector<std::uint8_t>> merged = fail("");
  if (model == EraseModel::lama) {
    std::vector<float> image(3 * kPlane), mask(kPlane);
    for (std::uint64_t i = 0; i < kPlane; ++i) {
      // This model gets colours as 0 to 1 with the hole blacked out, and a mask where 1 means
      // fill.
      const bool hole = tile.model_mask[i] != 0;
      mask[i] = hole ? 1.0f : 0.0f;
      for (std::uint64_t c = 0; c < 3; ++c)
        image[c * kPlane + i] = hole ? 0.0f : static_cast<float>(tile.model_rgb[i * 3 + c]) / 255.0f;
    }
    auto out = run_lama_model(**acquired, sink, {image, mask});
    if (!out) return out.take_error();
    merged = merge_output(tile, *out);
  } else {
    std::vector<std::uint8_t> image(3 * kPlane), mask(kPlane);
    for (std::uint64_t i = 0; i < kPlane; ++i)
      for (std::uint64_t c = 0; c < 3; ++c) image[c * kPlane + i] = tile.model_rgb[i * 3 + c];
    // Here the mask is inverted, 0 for the hole and 255 for pixels to keep, and is widened first.
    // merge_output() still uses the unwidened mask, so the model's pixels in the extra rim are
    // dropped.
    const auto grown = dilate_mask(tile.model_mask, kSide, kSide, 3);
    for (std::uint64_t i = 0; i < kPlane; ++i) mask[i] = grown[i] ? 0 : 255;
    auto out = run_migan_model(**acquired, sink, {image, mask});
    if (!out) return out.take_error();
    merged = merge_output(tile, *out);
  }
  log_erase_timing(fmt::format("{} model {}", erase_model_name(model),
                               format_elapsed(std::chrono::steady_clock::now() - start)));
  return merged;
}

// The feathered blend of one tile; none when no pixel gets weight.
std::optional<ErasePatch> blend_tile(const Tile& tile, const std::vector<std::uint8_t>& merged, const TileRect& box,
                                     const InpaintTiles& masks, std::uint64_t width, std::uint64_t margin) {
  const std::uint64_t cw = tile.cw, ch = tile.ch;
  std::vector<float> merged_f(merged.begin(), merged.end());
  const std::vector<float> result = resize_rgb_pixels(merged_f, kSide, kSide, cw, ch, 3);
  // The reference mask is blurred over half the margin to get a soft edge for the blend.
  const std::uint64_t r = margin >> 1;
  const std::vector<float> a = crop_plane(masks.reference, width, tile.crop);
  const std::vector<float> blurred = filter_float_plane(a, cw, ch, r);
  std::vector<float> weight(cw * ch, 0.0f);
  // The bounds start inside out and are half-open, so if no pixel gains weight they stay empty and
  // the tile yields no patch.
  std::uint64_t x0 = cw, y0 = ch, x1 = 0, y1 = 0;
  for (std::uint64_t y = 0; y < ch; ++y) {
    const std::uint64_t py = tile.crop.top + y;
    if (py < box.top || py >= box.bottom) continue;
    for (std::uint64_t x = 0; x < cw; ++x) {
      const std::uint64_t px = tile.crop.left + x;
      // The crop around the box is only context for the model. Weight goes just to pixels in this
      // tile's box that are still live.
      if (px < box.left || px >= box.right || !masks.live[py * width + px]) continue;
      // The ramp lies on the inner side of the edge: a blurred value of 0.5 or less gives 0, 0.75
      // gives 0.5 and 1 gives 1.
      const float w = std::clamp(2.0f * (blurred[y * cw + x] - 0.5f), 0.0f, 1.0f);
      weight[y * cw + x] = w;
      if (w > 0.0f) {
        x0 = std::min(x0, x), y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
    }
  }
  if (x0 >= x1 || y0 >= y1) return std::nullopt;

  float grain = 0.0f;
  // Only a crop larger than the model's square is scaled up from the result, which leaves the fill
  // smoother than its surroundings; grain makes up for that.
  if (cw > kSide || ch > kSide) {
    std::vector<float> lum_crop(cw * ch), lum_result(cw * ch);
    std::vector<std::uint8_t> outside(cw * ch), solid(cw * ch);
    for (std::uint64_t i = 0; i < cw * ch; ++i) {
      lum_crop[i] = luminance(tile.crop_rgb[i * 3], tile.crop_rgb[i * 3 + 1], tile.crop_rgb[i * 3 + 2]);
      lum_result[i] = luminance(result[i * 3], result[i * 3 + 1], result[i * 3 + 2]);
      // Noise is measured in the original outside the reference mask, and in the fill where it
      // fully replaces the picture.
      outside[i] = a[i] == 0.0f;
      solid[i] = weight[i] >= 1.0f;
    }
    const float level_a = estimate_noise_level(lum_crop, cw, ch, outside);
    const float level_b = estimate_noise_level(lum_result, cw, ch, solid);
    // Independent noise adds by squares, so the missing part is the root of the difference: levels
    // 5 and 3 give 4, times 0.6 is 2.4. A fill noisier than the picture would give a negative
    // difference, hence the floor at 0.
    grain = 0.6f * std::sqrt(std::max(level_a * level_a - level_b * level_b, 0.0f));
  }

  ErasePatch patch;
  patch.left = tile.crop.left + x0;
  patch.top = tile.crop.top + y0;
  patch.width = x1 - x0;
  patch.height = y1 - y0;
  patch.bands = 3;
  patch.pixels.resize(patch.width * patch.height * 3);
  for (std::uint64_t y = y0; y < y1; ++y) {
    for (std::uint64_t x = x0; x < x1; ++x) {
      const std::uint64_t i = y * cw + x;
      const float w = weight[i];
      float noise = 0.0f;
      if (grain != 0.0f && w != 0.0f) {
        const std::uint64_t px = tile.crop.left + x, py = tile.crop.top + y;
        // Each draw is uniform from -1 to 1 with variance 1/3, so the sum has 2/3, and 1.2247, the
        // root of 3/2, brings its deviation to 1. The two salts make the draws differ. One value
        // serves all three channels, so grain shifts brightness rather than colour.
        noise = (grain_unit(px, py, 0x677261696eull) + grain_unit(px, py, 0x6e69617267ull)) * (w * grain * 1.2247f);
      }
      std::uint8_t* out = &patch.pixels[((y - y0) * patch.width + (x - x0)) * 3];
      for (std::uint64_t c = 0; c < 3; ++c) {
        const float o = tile.crop_rgb[i * 3 + c], s = result[i * 3 + c];
        // Weight 0 returns the original byte exactly; with o = 100, s = 200 and w = 0.25 the
        // result is 125 plus noise.
        out[c] = byte_of((s - o) * w + o + noise);
      }
    }
  }
  return patch;
}

}  // namespace

void log_erase_timing(std::string_view text) {
  if (!env_override("ERASE_TIMING")) return;
  const std::string line = fmt::format("erase timing: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

float estimate_noise_level(std::span<const float> luminance_plane, std::uint64_t width, std::uint64_t height,
                           std::span<const std::uint8_t> selected) {
  // Noise is taken as the distance of each selected pixel from its smoothed surroundings.
  const std::vector<float> smooth = filter_float_plane(luminance_plane, width, height, 1);
  std::vector<float> samples;
  for (std::uint64_t i = 0; i < width * height && i < selected.size(); ++i)
    if (selected[i]) samples.push_back(std::fabs(luminance_plane[i] - smooth[i]));
  // Fewer than 64 samples say too little, so the level counts as 0.
  if (samples.size() <= 63) return 0.0f;
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  // The median ignores a few strong edges that would inflate a mean; 1.4826 turns a median
  // absolute deviation into a standard deviation for normal noise.
  return 1.4826f * *middle;
}

// Depends only on position and salt, so the same step gives the same grain each time. The shift
// leaves 24 bits, which a float holds exactly, mapped to -1 up to but not including 1: 8388608
// gives 0.
float grain_unit(std::uint64_t x, std::uint64_t y, std::uint64_t salt) {
  const std::uint64_t seed = (x * 0x9e3779b97f4a7c15ull) ^ (y * 0xc2b2ae3d27d4eb4full);
  const std::uint64_t v = splitmix(seed ^ salt) >> 40;
  return static_cast<float>(v) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
}

// The crop is a square around the tile with at least 128 pixels of context on each side, moved
// inward at the picture's edge instead of cut. A 100 x 60 tile gives 100 + 2 * 128 = 356; in a
// width of 1000, columns 400..500 give 272..628 and columns 900..1000 give 644..1000. Where the
// picture is no longer than the side, its whole extent is used, so the crop may not be square.
TileRect inpaint_crop_box(const TileRect& tile, std::uint64_t width, std::uint64_t height) {
  const std::uint64_t size = std::max(tile.right - tile.left, tile.bottom - tile.top);
  const std::uint64_t pad = std::max<std::uint64_t>(size / 2, 128);
  const std::uint64_t side = size + 2 * pad;
  auto place = [side](std::uint64_t lo, std::uint64_t hi, std::uint64_t extent, std::uint64_t& a, std::uint64_t& b) {
    if (side < extent) {
      // Signed, because near the left or top edge the centred start is negative and would wrap.
      const std::int64_t centred = static_cast<std::int64_t>((lo + hi) >> 1) - static_cast<std::int64_t>(side >> 1);
      a = std::min(extent - side, static_cast<std::uint64_t>(std::max<std::int64_t>(centred, 0)));
      b = a + side;
    } else {
      a = 0;
      b = extent;
    }
  };
  TileRect crop;
  place(tile.left, tile.right, width, crop.left, crop.right);
  place(tile.top, tile.bottom, height, crop.top, crop.bottom);
  return crop;
}

// Works tile by tile and changes the picture as it goes. After an error or a cancellation, patches
// already applied stay in the picture although their list is not returned. With nothing painted
// the list is empty, which is a success.
Result<std::vector<ErasePatch>> erase_masked_objects(EraseModel model, PixelImage& picture,
                                                     std::span<const std::uint8_t> painted, const ProgressSink& sink) {
  const std::uint64_t width = picture.width, height = picture.height;
  std::vector<ErasePatch> patches;
  if (width == 0 || height == 0 || std::none_of(painted.begin(), painted.end(), [](std::uint8_t b) { return b != 0; }))
    return patches;
  auto found = find_inpaint_tiles(painted, width, height);
  if (!found) return patches;
  InpaintTiles& masks = *found;
  const std::uint64_t margin = inpaint_margin(width, height);
  const std::size_t count = masks.tiles.size();
  std::size_t begun = 0;
  for (const TileRect& box : masks.tiles) {
    ++begun;
    if (is_cancelled(sink)) return fail(kCancelledText);
    Tile tile;
    tile.crop = inpaint_crop_box(box, width, height);
    tile.cw = tile.crop.right - tile.crop.left;
    tile.ch = tile.crop.bottom - tile.crop.top;
    tile.crop_rgb.resize(tile.cw * tile.ch * 3);
    std::vector<float> crop_f(tile.cw * tile.ch * 3);
    for (std::uint64_t y = 0; y < tile.ch; ++y)
      for (std::uint64_t x = 0; x < tile.cw; ++x) {
        // Read from the picture as it is now, so a crop that overlaps earlier tiles sees their
        // fills as context.
        const auto rgb = pixel_rgb8(picture, (tile.crop.top + y) * width + tile.crop.left + x);
        for (std::uint64_t c = 0; c < 3; ++c) {
          tile.crop_rgb[(y * tile.cw + x) * 3 + c] = rgb[c];
          crop_f[(y * tile.cw + x) * 3 + c] = rgb[c];
        }
      }
    const std::vector<float> scaled = resize_rgb_pixels(crop_f, tile.cw, tile.ch, kSide, kSide, 3);
    tile.model_rgb.resize(kPlane * 3);
    for (std::uint64_t i = 0; i < kPlane * 3; ++i) tile.model_rgb[i] = byte_of(scaled[i]);
    // Live pixels of tiles still to come count as holes too, so the model does not take the
    // object's remaining parts for background.
    const std::vector<float> live_crop = crop_plane(masks.live, width, tile.crop);
    const std::vector<float> mask_scaled = resize_rgb_pixels(live_crop, tile.cw, tile.ch, kSide, kSide, 1);
    tile.model_mask.resize(kPlane);
    bool any = false;
    for (std::uint64_t i = 0; i < kPlane; ++i) {
      // The tiny threshold marks every model pixel that the hole touches even slightly, so blended
      // edge colours of the object are not kept as context.
      tile.model_mask[i] = mask_scaled[i] > 0.0001f ? 1 : 0;
      any = any || tile.model_mask[i];
    }
    if (any) {
      auto merged = run_model(model, tile, sink);
      if (!merged) return merged.take_error();
      if (is_cancelled(sink)) return fail(kCancelledText);
      if (auto patch = blend_tile(tile, *merged, box, masks, width, margin)) {
        apply_erase_patch(picture, *patch);
        patches.push_back(std::move(*patch));
      }
    }
    // Clearing comes after the blend, which tests live. From here on, later tiles treat this box
    // as picture, even if it gave no patch.
    for (std::uint64_t y = box.top; y < box.bottom; ++y)
      std::fill_n(masks.live.begin() + static_cast<std::ptrdiff_t>(y * width + box.left), box.right - box.left, 0);
    sink.report(static_cast<float>(begun) / static_cast<float>(count));
  }
  return patches;
}

}  // namespace quorla
