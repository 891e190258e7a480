// The mask refinement, step by step as the working grid sees it; the planes of a step are released
// as soon as the last step that reads them is done.
#include "image/cutout/refine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "image/cutout/float_planes.h"
#include "image/cutout/plane_arena.h"
#include "image/pixels/row_workers.h"

namespace quorla {
namespace {

// Turns the model's coarse mask into a full-size alpha. The work runs on a grid of at most 1536
// pixels a side: guided filters fit the mask to the photo's colours, a wide and a fine result are
// blended by background texture and contrast, holes are filled and stray regions dropped. The last
// filter's coefficients, not its alpha, are then enlarged and applied to the source pixels. The
// steps share the mask m and one arena, and their order matters, since m is stretched in place
// after the doubt is measured.
constexpr std::uint32_t kNoLabel = std::numeric_limits<std::uint32_t>::max();

// Halves go away from zero; zero, negative values and NaN give 0, so the cast stays defined.
std::uint64_t round_u64(double v) { return v > 0 ? static_cast<std::uint64_t>(std::round(v)) : 0; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// One box mean of value(i) with the row pass's scratch from `arena`; put(i, mean) gets each mean
// as its column sum has it.
template <class Value, class Put>
void box_into(PlaneArena& arena, std::uint64_t w, std::uint64_t h, std::uint64_t r, const Value& value,
              const Put& put) {
  PlanePieces scratch(arena);
  box_means<1>(
      w, h, r, [&](auto, std::size_t i) -> float { return value(i); },
      std::array<float*, 1>{scratch.take(box_scratch_size(w, h, r))},
      [&](std::size_t y, std::size_t start, std::size_t count, const float* means) {
        for (std::size_t j = 0; j < count; ++j) put(y * w + start + j, means[j]);
      });
}

// Blends the crop pass's mask into m over the crop's place on the working grid, feathered along
// the sides that do not lie on the picture's border.
void merge_crop_mask(std::vector<float>& m, const CutoutMasks& masks, std::uint64_t w, std::uint64_t h,
                     const WorkingGrid& grid) {
  const double sx = double(grid.width) / double(w), sy = double(grid.height) / double(h);
  // Both ends are scaled and rounded as positions, and the size is their difference, so rounding
  // does not shift the far edge away from its place on the grid.
  const auto x0 = static_cast<std::int64_t>(round_u64(double(masks.crop_x) * sx));
  const auto y0 = static_cast<std::int64_t>(round_u64(double(masks.crop_y) * sy));
  const auto x1 = static_cast<std::int64_t>(round_u64(double(masks.crop_x + masks.crop_width) * sx));
  const auto y1 = static_cast<std::int64_t>(round_u64(double(masks.crop_y + masks.crop_height) * sy));
  const auto W = static_cast<std::int64_t>(grid.width), H = static_cast<std::int64_t>(grid.height);
  const std::int64_t cw = std::min(x1, W) - x0, ch = std::min(y1, H) - y0;
  if (cw <= 0 || ch <= 0) return;
  const auto crop = resize_rgb_pixels(*masks.crop, masks.side, masks.side, std::uint64_t(cw), std::uint64_t(ch), 1);
  // The feather is 4% of the crop's shorter side, at least one pixel: a 500 x 300 crop fades over
  // 12 pixels.
  const float f = std::max(1.0f, 0.04f * static_cast<float>(std::min(cw, ch)));
  for (std::int64_t j = 0; j < ch; ++j) {
    for (std::int64_t i = 0; i < cw; ++i) {
      // Starts at the largest float, so a crop that touches all four borders gets a weight of 1
      // everywhere and replaces m outright. The half pixels below measure from the pixel's centre
      // to the crop's edge.
      float d = std::numeric_limits<float>::max();
      if (x0 > 0) d = std::min(d, static_cast<float>(i) + 0.5f);
      if (x1 < W) d = std::min(d, static_cast<float>(cw - i) - 0.5f);
      if (y0 > 0) d = std::min(d, static_cast<float>(j) + 0.5f);
      if (y1 < H) d = std::min(d, static_cast<float>(ch - j) - 0.5f);
      // With a feather of 12, the outermost pixel takes 0.5 / 12, about 4%, from the crop, and
      // from the thirteenth pixel inwards the crop's value stands alone.
      const float g = clamp01(d / f);
      float& v = m[std::size_t((y0 + j) * W + x0 + i)];
      v = g * crop[std::size_t(j * cw + i)] + (1.0f - g) * v;
    }
  }
}

// Visits the 4-connected region of pixels that `open` admits, starting from `seed`, which the
// caller has marked; `mark` marks each newly reached pixel. An explicit stack, never recursion.
template <class Open, class Visit>
void flood4(std::size_t seed, std::uint64_t w, std::uint64_t h, std::vector<std::uint32_t>& stack, Open open,
            Visit visit) {
  // The caller owns the stack, so its storage is reused from one region to the next. Its 32-bit
  // entries are enough for the working grid, at most 1536 x 1536 pixels.
  stack.clear();
  stack.push_back(static_cast<std::uint32_t>(seed));
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    visit(i);
    const std::size_t x = i % w, y = i / w;
    // `open` must mark the pixel it admits: that is what keeps a pixel from being pushed twice and
    // the loop from running forever. The x tests keep a step sideways from wrapping into the
    // neighbouring row.
    if (x > 0 && open(i - 1)) stack.push_back(static_cast<std::uint32_t>(i - 1));
    if (x + 1 < w && open(i + 1)) stack.push_back(static_cast<std::uint32_t>(i + 1));
    if (y > 0 && open(i - w)) stack.push_back(static_cast<std::uint32_t>(i - w));
    if (y + 1 < h && open(i + w)) stack.push_back(static_cast<std::uint32_t>(i + w));
  }
}

}  // namespace

// Scales the long side down to 1536 and leaves smaller photos as they are: 6000 x 4000 becomes
// 1536 x 1024. A very thin photo keeps at least one pixel: 10000 x 2 becomes 1536 x 1, not 1536 x
// 0.
WorkingGrid cutout_working_grid(std::uint64_t width, std::uint64_t height) {
  const double s = std::min(1536.0 / double(std::max(width, height)), 1.0);
  return {std::max<std::uint64_t>(1, round_u64(s * double(width))), std::max<std::uint64_t>(1, round_u64(s * double(height)))};
}

// Scales the radii with the grid's long side, with lower bounds for small pictures. For 1536 the
// band is 15, wide 10, local_bg 3, final_filter 2, interior 8 and reach 31. The two divisions of
// wide are integer ones and round down.
CutoutRadii cutout_radii(const WorkingGrid& grid) {
  const double M = double(std::max(grid.width, grid.height));
  CutoutRadii r;
  r.band = std::max<std::uint64_t>(2, round_u64(0.01 * M));
  r.wide = std::min<std::uint64_t>(16, std::max<std::uint64_t>(2, round_u64(M / 160.0)));
  r.local_bg = std::max<std::uint64_t>(2, r.wide / 3);
  r.final_filter = std::max<std::uint64_t>(1, r.wide / 4);
  r.interior = std::max<std::uint64_t>(2, round_u64(0.005 * M));
  r.reach = std::max<std::uint64_t>(2, round_u64(0.02 * M));
  return r;
}

// Floods the non-solid pixels from the picture's border first; whatever the flood cannot reach is
// an enclosed hole. Needs w and h of at least 1. Since the flood moves in four directions, a solid
// outline joined only at corners still encloses its hole.
std::vector<std::uint8_t> fill_enclosed_holes(std::span<const std::uint8_t> solid, std::span<const float> mask,
                                              std::uint64_t w, std::uint64_t h) {
  const std::size_t n = w * h;
  std::vector<std::uint8_t> reached(n, 0);
  std::vector<std::uint32_t> stack;
  auto open_outside = [&](std::size_t i) {
    if (solid[i] || reached[i]) return false;
    reached[i] = 1;
    return true;
  };
  auto nothing = [](std::size_t) {};
  auto seed_outside = [&](std::size_t i) {
    // open_outside both tests and marks the seed, as flood4 expects, so a border pixel already
    // reached costs one test and starts no second flood.
    if (open_outside(i)) flood4(i, w, h, stack, open_outside, nothing);
  };
  for (std::size_t x = 0; x < w; ++x) {
    seed_outside(x);
    seed_outside((h - 1) * w + x);
  }
  for (std::size_t y = 0; y < h; ++y) {
    seed_outside(y * w);
    seed_outside(y * w + w - 1);
  }

  std::vector<std::uint8_t> filled(solid.begin(), solid.end());
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::uint32_t> hole;
  auto open_hole = [&](std::size_t i) {
    if (solid[i] || reached[i] || visited[i]) return false;
    visited[i] = 1;
    return true;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // Opens one hole per pass: the flood marks the hole's other pixels as visited, so later values
    // of i skip them.
    if (!open_hole(i)) continue;
    hole.clear();
    double sum = 0;
    flood4(i, w, h, stack, open_hole, [&](std::size_t p) {
      hole.push_back(static_cast<std::uint32_t>(p));
      sum += mask[p];
    });
    // The model's mask decides by its mean over the hole: one averaging 0.7 is a gap in the
    // filter's result and gets filled, while one averaging 0.1, such as background seen through a
    // bent arm, stays open. The hole holds at least its seed, so the division is sound.
    if (sum / double(hole.size()) >= 0.5)
      for (std::uint32_t p : hole) filled[p] = 1;
  }
  return filled;
}

// Labels the 8-connected regions of q above 0.02, picks the main one by size, and keeps it with
// other regions that are both confident and not tiny. Returns 1 for each pixel of a kept region.
std::vector<std::uint8_t> kept_subject_pixels(std::span<const float> q, std::uint64_t w, std::uint64_t h) {
  const std::size_t n = w * h;
  std::vector<std::uint32_t> labels(n, kNoLabel);
  struct Component {
    float peak = 0;
    std::uint64_t count = 0;
  };
  std::vector<Component> components;
  std::vector<std::uint32_t> stack;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (!(q[seed] > 0.02f) || labels[seed] != kNoLabel) continue;
    const auto label = static_cast<std::uint32_t>(components.size());
    Component c;
    // Labels are set when a pixel is pushed, not when it is popped, so it enters the stack once
    // and count is exact.
    labels[seed] = label;
    stack.assign(1, static_cast<std::uint32_t>(seed));
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      ++c.count;
      c.peak = std::max(c.peak, q[i]);
      const std::int64_t x = std::int64_t(i % w), y = std::int64_t(i / w);
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
          const std::int64_t nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= std::int64_t(w) || ny >= std::int64_t(h)) continue;
          const std::size_t j = std::size_t(ny) * w + std::size_t(nx);
          if (q[j] > 0.02f && labels[j] == kNoLabel) {
            labels[j] = label;
            stack.push_back(static_cast<std::uint32_t>(j));
          }
        }
    }
    components.push_back(c);
  }
  std::optional<std::size_t> main;
  // The main region is the largest whose peak reaches 0.5, so a big faint haze cannot win. On
  // equal counts the later one in scan order is taken.
  for (std::size_t k = 0; k < components.size(); ++k)
    if (components[k].peak >= 0.5f && (!main || components[k].count >= components[*main].count)) main = k;
  std::vector<std::uint8_t> kept(n, 0);
  // Without a main region nothing is kept, and the alpha ends up zero everywhere.
  if (!main) return kept;
  std::vector<std::uint8_t> keep_label(components.size(), 0);
  // Beside a main region of 50,000 pixels, another needs a peak of 0.8 and at least 500 pixels.
  // The product avoids an integer division that would round the limit down.
  for (std::size_t k = 0; k < components.size(); ++k)
    keep_label[k] = k == *main || (components[k].peak >= 0.8f && 100 * components[k].count >= components[*main].count);
  // The label test comes first because kNoLabel would index far past the end of keep_label.
  for (std::size_t i = 0; i < n; ++i) kept[i] = labels[i] != kNoLabel && keep_label[labels[i]];
  return kept;
}

// Fills `count` source rows from row `start` on; part begins at that first row, so it is indexed
// by row, while the photo is read at y. The row cache is local, so calls on separate parts share
// no writable state.
void upsample_alpha_rows(const AlphaUpsample& job, std::span<float> part, std::size_t start, std::size_t count) {
  const std::size_t w = job.source_width, W = job.grid.width, H = job.grid.height;
  const float ry = static_cast<float>(H) / static_cast<float>(job.source_height);
  const float rx = static_cast<float>(W) / static_cast<float>(w);
  // The columns' sampling places are the same on every row.
  std::vector<std::size_t> left(w), right(w);
  std::vector<float> fx(w);
  for (std::size_t x = 0; x < w; ++x) {
    // Lines up pixel centres. At 6000 to 1536 columns rx is 0.256: x = 10 lands at 2.188, so
    // columns 2 and 3 mix with weights 0.812 and 0.188, and x = 0 would land at -0.372 and is
    // clamped to 0.
    const float p = std::clamp((static_cast<float>(x) + 0.5f) * rx - 0.5f, 0.0f, static_cast<float>(W - 1));
    const float f = std::floor(p);
    left[x] = static_cast<std::size_t>(f);
    // At the last column both neighbours are the same one, which keeps the read inside the row.
    right[x] = std::min(left[x] + 1, W - 1);
    fx[x] = p - f;
  }
  // The five planes interpolated along a working row, for the two working rows last used: a source
  // row mostly shares both with the row before it.
  constexpr std::size_t kPlanes = 5;
  const std::array<const float*, kPlanes> planes{job.a_red, job.a_green, job.a_blue, job.b, job.keep};
  struct AlongRow {
    // The largest size_t stands for an empty slot, as it matches no real row.
    std::size_t row = std::numeric_limits<std::size_t>::max();
    std::vector<float> values;  // plane k at column x: values[k * w + x]
  };
  std::array<AlongRow, 2> cache{AlongRow{.values = std::vector<float>(kPlanes * w)},
                                AlongRow{.values = std::vector<float>(kPlanes * w)}};
  // `other` names the row the caller also needs, and a slot holding it is not overwritten. So the
  // pointer from the first call below is still good after the second.
  auto along = [&](std::size_t row, std::size_t other) -> const float* {
    for (AlongRow& c : cache)
      if (c.row == row) return c.values.data();
    AlongRow& c = cache[0].row == other ? cache[1] : cache[0];
    c.row = row;
    for (std::size_t k = 0; k < kPlanes; ++k) {
      const float* in = planes[k] + row * W;
      float* out = c.values.data() + k * w;
      for (std::size_t x = 0; x < w; ++x) out[x] = in[left[x]] * (1.0f - fx[x]) + in[right[x]] * fx[x];
    }
    return c.values.data();
  };
  for (std::size_t row = 0; row < count; ++row) {
    const std::size_t y = start + row;
    const float p = std::clamp((static_cast<float>(y) + 0.5f) * ry - 0.5f, 0.0f, static_cast<float>(H - 1));
    const float f = std::floor(p);
    const std::size_t top = static_cast<std::size_t>(f), bottom = std::min(top + 1, H - 1);
    const float fy = p - f;
    const float* a = along(top, bottom);
    const float* b = along(bottom, top);
    const std::uint8_t* src = job.rgb.data() + y * w * 3;
    for (std::size_t x = 0; x < w; ++x) {
      auto sample = [&](std::size_t k) { return a[k * w + x] * (1.0f - fy) + b[k * w + x] * fy; };
      const float cr = src[3 * x] / 255.0f, cg = src[3 * x + 1] / 255.0f, cb = src[3 * x + 2] / 255.0f;
      // Applies the interpolated coefficients to the full-size colour, so edges follow the photo's
      // own pixels and not the coarser grid. Interpolating a finished alpha would blur them.
      const float value = sample(0) * cr + sample(1) * cg + sample(2) * cb + sample(3);
      // Stretches the alpha so that 0.08 and below become 0 and 0.90 and above become 1; 0.49
      // becomes 0.5. The fifth plane then removes what the subject selection dropped, with a soft
      // step between its zeros and ones.
      part[row * w + x] = clamp01((value - 0.08f) / 0.82f) * sample(4);
    }
  }
}

RefinedAlpha refine_cutout_mask(std::span<const std::uint8_t> rgb, std::uint64_t w, std::uint64_t h,
                                const CutoutMasks& masks, BlockPool* pool) {
  const WorkingGrid grid = cutout_working_grid(w, h);
  const std::uint64_t W = grid.width, H = grid.height;
  const std::size_t n = W * H;
  const CutoutRadii radii = cutout_radii(grid);
  // Declared ahead of the planes, so it is destroyed after them; each plane gives its memory back
  // to it.
  PlaneArena arena(n, pool);
  // box(value, r) into a plane of its own, the values made on the fly.
  auto box = [&](std::uint64_t r, const auto& value) {
    Plane out = arena.take();
    box_into(arena, W, H, r, value, [&](std::size_t i, float mean) { out[i] = mean; });
    return out;
  };

  // 1. The working colour, as the guide's three planes.
  Plane R = arena.take(), G = arena.take(), B = arena.take();
  {
    const auto colour = resize_rgb_bytes(rgb, w, h, W, H, 3);
    run_rows_range(H, [&](std::size_t start, std::size_t end) {
      for (std::size_t i = start * W; i < end * W; ++i) {
        R[i] = colour[3 * i] / 255.0f;
        G[i] = colour[3 * i + 1] / 255.0f;
        B[i] = colour[3 * i + 2] / 255.0f;
      }
    });
  }
  // Holds bare pointers, so R, G and B must stay alive and unchanged until the final coefficients
  // are made.
  const GuideView guide{R.data(), G.data(), B.data(), W, H};
  // aR*R + aG*G + aB*B + b, clamped, on the working grid.
  auto evaluate = [&](const CoefficientPlanes& c) {
    Plane out = arena.take();
    run_rows_range(H, [&](std::size_t start, std::size_t end) {
      for (std::size_t i = start * W; i < end * W; ++i) {
        const float rg = c.a_red[i] * R[i] + c.a_green[i] * G[i];
        const float rgb_sum = rg + c.a_blue[i] * B[i];
        out[i] = std::min(1.0f, std::max(0.0f, rgb_sum + c.b[i]));
      }
    });
    return out;
  };

  // 2, 3. The working mask, with the crop pass's mask merged in.
  std::vector<float> m = resize_rgb_pixels(masks.coarse, masks.side, masks.side, W, H, 1);
  if (masks.crop) merge_crop_mask(m, masks, w, h, grid);

  // 4. Band density and doubt.
  RefinedAlpha result;
  {
    // Must read m before the contrast stretch: afterwards 0.2 to 0.8 would cover just 0.35 to 0.65
    // of the model's values.
    const Plane band = box(radii.band, [&](std::size_t i) { return m[i] >= 0.2f && m[i] <= 0.8f ? 1.0f : 0.0f; });
    // A mean above 0.95 means almost the whole window is undecided, so an ordinary thin soft edge
    // does not count. 1,000 such pixels against 50,000 of foreground give a doubt of 0.02.
    const auto thick = std::count_if(band.data(), band.data() + n, [](float v) { return v > 0.95f; });
    const auto foreground = std::count_if(m.begin(), m.end(), [](float v) { return v > 0.5f; });
    result.doubt = static_cast<float>(thick) / static_cast<float>(std::max<std::int64_t>(foreground, 1));
  }

  // 5. Contrast stretch.
  for (float& v : m) v = clamp01(2.0f * (v - 0.5f) + 0.5f);
  // Both helpers read m by reference and so see the stretched mask, where 0.25 has become 0 and
  // 0.75 has become 1. The stretch leaves 0.5 in place, so `subject` selects the same pixels as
  // before.
  auto inverse = [&](std::size_t i) { return 1.0f - m[i]; };
  auto subject = [&](std::size_t i) { return m[i] > 0.5f ? 1.0f : 0.0f; };

  // 6. Wide guided result.
  const Plane qc = evaluate(guided_filter_coefficients(guide, m, radii.wide, arena));

  // 7. Background texture T = box(D, rg) / (box(1 - m, rg) + 0.001), D = (1 - m) |L - box(L, 1)|.
  Plane T = arena.take();
  {
    Plane L = arena.take();
    run_rows_range(H, [&](std::size_t start, std::size_t end) {
      for (std::size_t i = start * W; i < end * W; ++i) L[i] = 0.299f * R[i] + 0.587f * G[i] + 0.114f * B[i];
    });
    const Plane L1 = box(1, [&](std::size_t i) { return L[i]; });
    PlanePieces scratch(arena);
    const std::size_t ring = box_scratch_size(W, H, radii.wide);
    box_means<2>(
        W, H, radii.wide,
        [&](auto k, std::size_t i) -> float {
          if constexpr (decltype(k)::value == 0) return inverse(i) * std::fabs(L[i] - L1[i]);
          else return inverse(i);
        },
        std::array<float*, 2>{scratch.take(ring), scratch.take(ring)},
        [&](std::size_t y, std::size_t start, std::size_t count, const float* means) {
          // The two means lie one after the other, `count` values each. The ratio averages detail
          // over background only; the 0.001 keeps it finite, and near 0, deep inside the subject
          // where the background weight vanishes.
          for (std::size_t j = 0; j < count; ++j) T[y * W + start + j] = means[j] / (means[count + j] + 0.001f);
        });
  }

  // 8. Foreground-background colour contrast Z.
  Plane Z = arena.take();
  {
    const std::uint64_t r2 = 2 * radii.wide;
    const Plane inside = box(radii.wide, subject);
    // Counts a pixel as interior when its whole window is subject; 0.999 instead of 1 leaves room
    // for rounding. This keeps the mixed colours of the edge out of the foreground's mean.
    auto F = [&](std::size_t i) { return inside[i] > 0.999f ? 1.0f : 0.0f; };
    auto E = [&](std::size_t i) { return m[i] >= 0.1f && m[i] <= 0.9f ? 1.0f : 0.0f; };
    const std::array<const float*, 3> colours{R.data(), G.data(), B.data()};
    // The local background's means: Bw = box(1 - m, rs) and Sb = box(I (1 - m), rs) of each colour.
    std::array<Plane, 4> local;
    {
      PlanePieces scratch(arena);
      std::array<float*, 4> rows{};
      std::array<float*, 4> to{};
      for (std::size_t k = 0; k < 4; ++k) {
        rows[k] = scratch.take(box_scratch_size(W, H, radii.local_bg));
        // The pointer is taken after the plane has moved into `local`, which keeps it alive for
        // the next pass.
        to[k] = (local[k] = arena.take()).data();
      }
      box_means<4>(
          W, H, radii.local_bg,
          [&](auto k, std::size_t i) -> float {
            if constexpr (decltype(k)::value == 0) return inverse(i);
            else return colours[k - 1][i] * inverse(i);
          },
          rows,
          [&](std::size_t y, std::size_t start, std::size_t count, const float* means) {
            for (std::size_t k = 0; k < 4; ++k) std::copy_n(means + k * count, count, to[k] + y * W + start);
          });
    }
    // The interior's means Fw = box(F, 2 rg) and Sf = box(I F, 2 rg), and X as they come out.
    Plane X = arena.take();
    {
      PlanePieces scratch(arena);
      std::array<float*, 4> rows{};
      for (float*& ring : rows) ring = scratch.take(box_scratch_size(W, H, r2));
      box_means<4>(
          W, H, r2,
          [&](auto k, std::size_t i) -> float {
            if constexpr (decltype(k)::value == 0) return F(i);
            else return colours[k - 1][i] * F(i);
          },
          rows,
          [&](std::size_t y, std::size_t start, std::size_t count, const float* means) {
            for (std::size_t j = 0; j < count; ++j) {
              const std::size_t i = y * W + start + j;
              // The local background must be complete here, as it is read at the same pixel while
              // the interior's means come out.
              const float Fw = means[j], Bw = local[0][i];
              float x = 0.0f;
              // X is the largest difference among the three channels between mean foreground and
              // mean background colour. It stays 0 off the edge, or where either side has no
              // weight nearby to divide by.
              for (std::size_t c = 1; c <= 3; ++c)
                if (E(i) > 0 && Fw > 0.001f && Bw > 0.001f)
                  x = std::max(x, std::fabs(means[c * count + j] / Fw - local[c][i] / Bw));
              X[i] = x;
            }
          });
    }
    // Returns four planes before the last pass asks for scratch, so that pass can reuse them.
    for (Plane& p : local) p.release();
    PlanePieces scratch(arena);
    const std::size_t ring = box_scratch_size(W, H, r2);
    box_means<2>(
        W, H, r2,
        [&](auto k, std::size_t i) -> float {
          if constexpr (decltype(k)::value == 0) return E(i);
          else return X[i];
        },
        std::array<float*, 2>{scratch.take(ring), scratch.take(ring)},
        [&](std::size_t y, std::size_t start, std::size_t count, const float* means) {
          for (std::size_t j = 0; j < count; ++j) {
            const float edge = means[j], spread = means[count + j];
            // Dividing by the edge's share gives the mean contrast over edge pixels alone: a
            // spread of 0.05 with an edge share of 0.2 gives 0.25. With no edge nearby, 1 selects
            // the wide result below.
            Z[y * W + start + j] = edge < 0.001f ? 1.0f : spread / edge;
          }
        });
  }

  // 9. Fine guided result, blended towards the wide one where the background is textured or the
  // colours differ strongly.
  Plane q = evaluate(guided_filter_coefficients(guide, m, 2, arena));
  run_rows_range(H, [&](std::size_t start, std::size_t end) {
    for (std::size_t i = start * W; i < end * W; ++i) {
      // Texture counts from 0.007 and fully from 0.011, contrast from 0.2 and fully from 0.3; the
      // stronger of the two decides.
      const float u = clamp01((T[i] - 0.007f) / 0.004f);
      const float v = clamp01((Z[i] - 0.2f) / 0.1f);
      const float t = std::max(u, v);
      // A smooth step from the fine result to the wide one, flat at both ends: t = 0.25 moves
      // about 16% of the way and t = 0.5 exactly half.
      q[i] = q[i] + (qc[i] - q[i]) * (3.0f - 2.0f * t) * (t * t);
    }
  });
  T.release();
  Z.release();

  // 10. Hole filling and interior protection.
  {
    std::vector<std::uint8_t> solid(n);
    for (std::size_t i = 0; i < n; ++i) solid[i] = q[i] > 0.35f;
    const auto filled = fill_enclosed_holes(solid, m, W, H);
    // Shrinks the filled area: just pixels whose whole window is filled reach 0.999. The blur
    // after it has half that radius, 4 against 8 on a full-size grid, so its ramp ends before the
    // outline.
    const Plane core = box(radii.interior, [&](std::size_t i) { return filled[i] == 1 ? 1.0f : 0.0f; });
    box_into(
        arena, W, H, radii.interior / 2, [&](std::size_t i) { return core[i] > 0.999f ? 1.0f : 0.0f; },
        [&](std::size_t i, float P) { q[i] = std::max(q[i], P); });
  }

  // 11. Subject selection.
  Plane K = arena.take();
  {
    // Runs after the filling, so that a subject whose parts are joined by a filled hole is
    // labelled as one region.
    const auto kept = kept_subject_pixels(q.view(), W, H);
    // The tiny limit asks whether there is a subject pixel anywhere in the window: at reach 31 one
    // pixel among 63 x 63 already gives about 0.00025. Faint parts of a kept region that lie
    // farther away than that are cut.
    box_into(arena, W, H, radii.reach, subject,
             [&](std::size_t i, float N) { K[i] = N > 0.000001f && kept[i] ? 1.0f : 0.0f; });
  }

  // 12, 13. Final coefficients, evaluated at every source pixel.
  const CoefficientPlanes last = guided_filter_coefficients(guide, q, radii.final_filter, arena);
  reserve_with_large_pages(result.alpha, w * h);
  result.alpha.resize(w * h);
  // Carries bare pointers into `last` and K, which both outlive the row work below.
  const AlphaUpsample job{last.a_red.data(), last.a_green.data(), last.a_blue.data(), last.b.data(), K.data(),
                          rgb, w, h, grid};
  run_rows_split<float>(h, result.alpha, w, [&](std::span<float> part, std::size_t start, std::size_t count) {
    upsample_alpha_rows(job, part, start, count);
  });
  return result;
}

}  // namespace quorla
