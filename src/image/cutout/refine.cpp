// The mask refinement, step by step as the working grid sees it; the planes of a step are released
// as soon as the last step that reads them is done.
#include "image/cutout/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/cutout/float_planes.h"
#include "image/pixels/planes.h"
#include "image/pixels/row_workers.h"

namespace quorla {
namespace {

constexpr std::uint32_t kNoLabel = std::numeric_limits<std::uint32_t>::max();

std::uint64_t round_u64(double v) { return v > 0 ? static_cast<std::uint64_t>(std::round(v)) : 0; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

template <class Pred>
std::vector<float> flag_plane(std::span<const float> plane, Pred pred) {
  std::vector<float> out(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) out[i] = pred(plane[i]) ? 1.0f : 0.0f;
  return out;
}

std::vector<float> one_minus(std::span<const float> plane) {
  std::vector<float> out(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) out[i] = 1.0f - plane[i];
  return out;
}

// aR*R + aG*G + aB*B + b, clamped, on the working grid.
std::vector<float> evaluate(const GuidedCoefficients& c, const GuidePlanes& g) {
  return collect_refine_values(c.a_red, c.a_green, c.a_blue, g.red, g.green, g.blue, c.b, 0, g.red.size());
}

// Blends the crop pass's mask into m over the crop's place on the working grid, feathered along
// the sides that do not lie on the picture's border.
void merge_crop_mask(std::vector<float>& m, const CutoutMasks& masks, std::uint64_t w, std::uint64_t h,
                     const WorkingGrid& grid) {
  const double sx = double(grid.width) / double(w), sy = double(grid.height) / double(h);
  const auto x0 = static_cast<std::int64_t>(round_u64(double(masks.crop_x) * sx));
  const auto y0 = static_cast<std::int64_t>(round_u64(double(masks.crop_y) * sy));
  const auto x1 = static_cast<std::int64_t>(round_u64(double(masks.crop_x + masks.crop_width) * sx));
  const auto y1 = static_cast<std::int64_t>(round_u64(double(masks.crop_y + masks.crop_height) * sy));
  const auto W = static_cast<std::int64_t>(grid.width), H = static_cast<std::int64_t>(grid.height);
  const std::int64_t cw = std::min(x1, W) - x0, ch = std::min(y1, H) - y0;
  if (cw <= 0 || ch <= 0) return;
  const auto crop = resize_rgb_pixels(*masks.crop, masks.side, masks.side, std::uint64_t(cw), std::uint64_t(ch), 1);
  const float f = std::max(1.0f, 0.04f * static_cast<float>(std::min(cw, ch)));
  for (std::int64_t j = 0; j < ch; ++j) {
    for (std::int64_t i = 0; i < cw; ++i) {
      float d = std::numeric_limits<float>::max();
      if (x0 > 0) d = std::min(d, static_cast<float>(i) + 0.5f);
      if (x1 < W) d = std::min(d, static_cast<float>(cw - i) - 0.5f);
      if (y0 > 0) d = std::min(d, static_cast<float>(j) + 0.5f);
      if (y1 < H) d = std::min(d, static_cast<float>(ch - j) - 0.5f);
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
  stack.clear();
  stack.push_back(static_cast<std::uint32_t>(seed));
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    visit(i);
    const std::size_t x = i % w, y = i / w;
    if (x > 0 && open(i - 1)) stack.push_back(static_cast<std::uint32_t>(i - 1));
    if (x + 1 < w && open(i + 1)) stack.push_back(static_cast<std::uint32_t>(i + 1));
    if (y > 0 && open(i - w)) stack.push_back(static_cast<std::uint32_t>(i - w));
    if (y + 1 < h && open(i + w)) stack.push_back(static_cast<std::uint32_t>(i + w));
  }
}

}  // namespace

WorkingGrid cutout_working_grid(std::uint64_t width, std::uint64_t height) {
  const double s = std::min(1536.0 / double(std::max(width, height)), 1.0);
  return {std::max<std::uint64_t>(1, round_u64(s * double(width))), std::max<std::uint64_t>(1, round_u64(s * double(height)))};
}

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
    if (!open_hole(i)) continue;
    hole.clear();
    double sum = 0;
    flood4(i, w, h, stack, open_hole, [&](std::size_t p) {
      hole.push_back(static_cast<std::uint32_t>(p));
      sum += mask[p];
    });
    if (sum / double(hole.size()) >= 0.5)
      for (std::uint32_t p : hole) filled[p] = 1;
  }
  return filled;
}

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
  for (std::size_t k = 0; k < components.size(); ++k)
    if (components[k].peak >= 0.5f && (!main || components[k].count >= components[*main].count)) main = k;
  std::vector<std::uint8_t> kept(n, 0);
  if (!main) return kept;
  std::vector<std::uint8_t> keep_label(components.size(), 0);
  for (std::size_t k = 0; k < components.size(); ++k)
    keep_label[k] = k == *main || (components[k].peak >= 0.8f && 100 * components[k].count >= components[*main].count);
  for (std::size_t i = 0; i < n; ++i) kept[i] = labels[i] != kNoLabel && keep_label[labels[i]];
  return kept;
}

void upsample_alpha_rows(const AlphaUpsample& job, std::span<float> part, std::size_t start, std::size_t count) {
  const GuidedCoefficients& c = *job.coefficients;
  const std::vector<float>& K = *job.keep;
  const std::size_t w = job.source_width, W = job.grid.width, H = job.grid.height;
  const float ry = static_cast<float>(H) / static_cast<float>(job.source_height);
  const float rx = static_cast<float>(W) / static_cast<float>(w);
  // The columns' sampling places are the same on every row.
  std::vector<std::size_t> left(w), right(w);
  std::vector<float> fx(w);
  for (std::size_t x = 0; x < w; ++x) {
    const float p = std::clamp((static_cast<float>(x) + 0.5f) * rx - 0.5f, 0.0f, static_cast<float>(W - 1));
    const float f = std::floor(p);
    left[x] = static_cast<std::size_t>(f);
    right[x] = std::min(left[x] + 1, W - 1);
    fx[x] = p - f;
  }
  for (std::size_t row = 0; row < count; ++row) {
    const std::size_t y = start + row;
    const float p = std::clamp((static_cast<float>(y) + 0.5f) * ry - 0.5f, 0.0f, static_cast<float>(H - 1));
    const float f = std::floor(p);
    const std::size_t top = static_cast<std::size_t>(f), bottom = std::min(top + 1, H - 1);
    const float fy = p - f;
    const std::uint8_t* src = job.rgb.data() + y * w * 3;
    for (std::size_t x = 0; x < w; ++x) {
      auto sample = [&](const std::vector<float>& plane) {
        const float a = plane[top * W + left[x]] * (1.0f - fx[x]) + plane[top * W + right[x]] * fx[x];
        const float b = plane[bottom * W + left[x]] * (1.0f - fx[x]) + plane[bottom * W + right[x]] * fx[x];
        return a * (1.0f - fy) + b * fy;
      };
      const float cr = src[3 * x] / 255.0f, cg = src[3 * x + 1] / 255.0f, cb = src[3 * x + 2] / 255.0f;
      const float value = sample(c.a_red) * cr + sample(c.a_green) * cg + sample(c.a_blue) * cb + sample(c.b);
      part[row * w + x] = clamp01((value - 0.08f) / 0.82f) * sample(K);
    }
  }
}

RefinedAlpha refine_cutout_mask(std::span<const std::uint8_t> rgb, std::uint64_t w, std::uint64_t h,
                                const CutoutMasks& masks) {
  const WorkingGrid grid = cutout_working_grid(w, h);
  const std::uint64_t W = grid.width, H = grid.height;
  const std::size_t n = W * H;
  const CutoutRadii radii = cutout_radii(grid);
  auto box = [&](std::span<const float> plane, std::uint64_t r) { return filter_float_plane(plane, W, H, r); };

  // 1. The working colour, as the guide's three planes.
  GuidePlanes guide;
  guide.width = W;
  guide.height = H;
  {
    const auto colour = resize_rgb_pixels(convert_bytes_to_floats(rgb), w, h, W, H, 3);
    guide.red.resize(n);
    guide.green.resize(n);
    guide.blue.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      guide.red[i] = colour[3 * i] / 255.0f;
      guide.green[i] = colour[3 * i + 1] / 255.0f;
      guide.blue[i] = colour[3 * i + 2] / 255.0f;
    }
  }
  const auto& R = guide.red;
  const auto& G = guide.green;
  const auto& B = guide.blue;

  // 2, 3. The working mask, with the crop pass's mask merged in.
  std::vector<float> m = resize_rgb_pixels(masks.coarse, masks.side, masks.side, W, H, 1);
  if (masks.crop) merge_crop_mask(m, masks, w, h, grid);

  // 4. Band density and doubt.
  RefinedAlpha result;
  {
    const auto band = box(flag_plane(m, [](float v) { return v >= 0.2f && v <= 0.8f; }), radii.band);
    const auto thick = std::count_if(band.begin(), band.end(), [](float v) { return v > 0.95f; });
    const auto foreground = std::count_if(m.begin(), m.end(), [](float v) { return v > 0.5f; });
    result.doubt = static_cast<float>(thick) / static_cast<float>(std::max<std::int64_t>(foreground, 1));
  }

  // 5. Contrast stretch.
  for (float& v : m) v = clamp01(2.0f * (v - 0.5f) + 0.5f);

  // 6. Wide guided result.
  const auto qc = evaluate(guided_filter_coefficients(guide, m, radii.wide), guide);

  // 7. Background texture T.
  const auto inverse = one_minus(m);
  std::vector<float> T;
  {
    std::vector<float> L(n);
    for (std::size_t i = 0; i < n; ++i) L[i] = 0.299f * R[i] + 0.587f * G[i] + 0.114f * B[i];
    const auto L1 = box(L, 1);
    std::vector<float> D(n);
    for (std::size_t i = 0; i < n; ++i) D[i] = inverse[i] * std::fabs(L[i] - L1[i]);
    const auto boxed = box(D, radii.wide);
    const auto weight = box(inverse, radii.wide);
    T.resize(n);
    for (std::size_t i = 0; i < n; ++i) T[i] = boxed[i] / (weight[i] + 0.001f);
  }

  // 8. Foreground-background colour contrast Z.
  std::vector<float> Z(n);
  {
    const std::uint64_t r2 = 2 * radii.wide;
    const auto F = flag_plane(box(flag_plane(m, [](float v) { return v > 0.5f; }), radii.wide),
                              [](float v) { return v > 0.999f; });
    const auto Fw = box(F, r2);
    const auto Bw = box(inverse, radii.local_bg);
    const auto E = flag_plane(m, [](float v) { return v >= 0.1f && v <= 0.9f; });
    std::vector<float> X(n, 0.0f);
    for (const std::vector<float>* I : {&R, &G, &B}) {
      std::vector<float> inside(n), outside(n);
      for (std::size_t i = 0; i < n; ++i) {
        inside[i] = (*I)[i] * F[i];
        outside[i] = (*I)[i] * inverse[i];
      }
      const auto Sf = box(inside, r2);
      const auto Sb = box(outside, radii.local_bg);
      for (std::size_t i = 0; i < n; ++i)
        if (E[i] > 0 && Fw[i] > 0.001f && Bw[i] > 0.001f) X[i] = std::max(X[i], std::fabs(Sf[i] / Fw[i] - Sb[i] / Bw[i]));
    }
    const auto edge = box(E, r2);
    const auto spread = box(X, r2);
    for (std::size_t i = 0; i < n; ++i) Z[i] = edge[i] < 0.001f ? 1.0f : spread[i] / edge[i];
  }

  // 9. Fine guided result, blended towards the wide one where the background is textured or the
  // colours differ strongly.
  std::vector<float> q = evaluate(guided_filter_coefficients(guide, m, 2), guide);
  for (std::size_t i = 0; i < n; ++i) {
    const float u = clamp01((T[i] - 0.007f) / 0.004f);
    const float v = clamp01((Z[i] - 0.2f) / 0.1f);
    const float t = std::max(u, v);
    q[i] = q[i] + (qc[i] - q[i]) * (3.0f - 2.0f * t) * (t * t);
  }
  T = {};
  Z = {};

  // 10. Hole filling and interior protection.
  {
    std::vector<std::uint8_t> solid(n);
    for (std::size_t i = 0; i < n; ++i) solid[i] = q[i] > 0.35f;
    const auto filled = fill_enclosed_holes(solid, m, W, H);
    std::vector<float> flags(n);
    for (std::size_t i = 0; i < n; ++i) flags[i] = filled[i] == 1 ? 1.0f : 0.0f;
    const auto P = box(flag_plane(box(flags, radii.interior), [](float v) { return v > 0.999f; }), radii.interior / 2);
    for (std::size_t i = 0; i < n; ++i) q[i] = std::max(q[i], P[i]);
  }

  // 11. Subject selection.
  std::vector<float> K(n, 0.0f);
  {
    const auto kept = kept_subject_pixels(q, W, H);
    const auto N = box(flag_plane(m, [](float v) { return v > 0.5f; }), radii.reach);
    for (std::size_t i = 0; i < n; ++i) K[i] = N[i] > 0.000001f && kept[i] ? 1.0f : 0.0f;
  }

  // 12, 13. Final coefficients, evaluated at every source pixel.
  const GuidedCoefficients last = guided_filter_coefficients(guide, q, radii.final_filter);
  result.alpha.assign(w * h, 0.0f);
  const AlphaUpsample job{&last, &K, rgb, w, h, grid};
  run_rows_split<float>(h, result.alpha, w, [&](std::span<float> part, std::size_t start, std::size_t count) {
    upsample_alpha_rows(job, part, start, count);
  });
  return result;
}

}  // namespace quorla
