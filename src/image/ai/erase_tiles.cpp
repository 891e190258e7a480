// Inpainting regions and tiles.
#include "image/ai/erase_tiles.h"

#include <algorithm>
#include <cmath>

namespace quorla {

namespace {

// One pass of running window counts along lines of `length` values `step` apart.
void dilate_lines(const std::uint8_t* in, std::uint8_t* out, std::uint64_t lines, std::uint64_t length,
                  std::uint64_t line_step, std::uint64_t step, std::uint64_t r) {
  for (std::uint64_t line = 0; line < lines; ++line) {
    const std::uint8_t* src = in + line * line_step;
    std::uint8_t* dst = out + line * line_step;
    std::uint64_t count = 0;
    // The first window holds indices 0 to r, cut at the line's end. The length must be at least 1,
    // because length - 1 would wrap at zero; dilate_mask returns before calling here with an empty
    // size.
    for (std::uint64_t i = 0; i <= std::min(r, length - 1); ++i) count += src[i * step] != 0;
    for (std::uint64_t x = 0; x < length; ++x) {
      dst[x * step] = count > 0 ? 1 : 0;
      // Slides the count from the window of x to that of x + 1, so the work per pixel doesn't grow
      // with r. With r = 1, x = 1 adds index 3 and drops index 0, leaving 1 to 3 for x = 2.
      if (x + r + 1 < length) count += src[(x + r + 1) * step] != 0;
      if (x >= r) count -= src[(x - r) * step] != 0;
    }
  }
}

// A quarter of the longer side plus 16, so big boxes reach further: 100 x 40 gives 25 + 16 = 41.
// It is signed because near() subtracts it from edges that may lie at 0.
std::int64_t region_pad(const TileRect& b) {
  return static_cast<std::int64_t>(std::max(b.right - b.left, b.bottom - b.top) >> 2) + 16;
}

// Grows each box by its own pad and tests for a strict overlap on both axes. Two 40 x 40 boxes
// side by side have pads of 26, so they are near while the gap is under 52.
bool near(const TileRect& i, const TileRect& j) {
  const auto s = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  const std::int64_t pi = region_pad(i), pj = region_pad(j);
  return s(j.top) - pj < s(i.bottom) + pi && s(i.top) - pi < s(j.bottom) + pj && s(i.left) - pi < s(j.right) + pj &&
         s(j.left) - pj < s(i.right) + pi;
}

// The box of the non-zero bytes of `mask` within `box`, if any.
std::optional<TileRect> set_bounds(std::span<const std::uint8_t> mask, std::uint64_t width, const TileRect& box) {
  std::optional<TileRect> found;
  for (std::uint64_t y = box.top; y < box.bottom; ++y)
    for (std::uint64_t x = box.left; x < box.right; ++x) {
      if (!mask[y * width + x]) continue;
      if (!found) found = TileRect{x, y, x + 1, y + 1};
      found->left = std::min(found->left, x);
      found->right = std::max(found->right, x + 1);
      found->top = std::min(found->top, y);
      found->bottom = std::max(found->bottom, y + 1);
    }
  return found;
}

}  // namespace

// A longer side of 4000 gives 10; sides up to 1200 stay at 3 and from 6400 up at 16.
// find_inpaint_tiles uses the value both as dilation radius and as the border around its work
// area.
std::uint64_t inpaint_margin(std::uint64_t width, std::uint64_t height) {
  const double m = std::round(static_cast<double>(std::max(width, height)) * 0.0025);
  return static_cast<std::uint64_t>(std::clamp(m, 3.0, 16.0));
}

std::vector<std::uint8_t> dilate_mask(std::span<const std::uint8_t> mask, std::uint64_t width, std::uint64_t height,
                                      std::uint64_t radius) {
  std::vector<std::uint8_t> across(width * height, 0);
  if (width == 0 || height == 0) return across;
  // A square window splits into a pass along rows and a pass down columns. The second call swaps
  // the two steps and reads the first one's result.
  dilate_lines(mask.data(), across.data(), height, width, width, 1, radius);
  if (height == 1) return across;
  std::vector<std::uint8_t> out(width * height, 0);
  dilate_lines(across.data(), out.data(), width, height, 1, width, radius);
  return out;
}

std::vector<TileRect> split_region_into_tiles(std::span<const std::uint8_t> live, std::uint64_t width, TileRect region) {
  const std::uint64_t rw = region.right - region.left, rh = region.bottom - region.top;
  const std::uint64_t longest = std::max(rw, rh);
  // A short region comes back unchanged, not shrunk to its live pixels as the strips below are.
  if (longest <= 2048) return {region};
  std::uint64_t painted = 0;
  for (std::uint64_t y = region.top; y < region.bottom; ++y)
    for (std::uint64_t x = region.left; x < region.right; ++x) painted += live[y * width + x] != 0;
  const double l = static_cast<double>(longest);
  // painted / l is the mean thickness of the paint across the long side; a strip aims at 1.5 times
  // that, but at least 1024. With l = 3000 and 600,000 painted pixels the thickness is 200, so
  // 3000 / 1024 rounds up to 3 strips.
  const double n_raw = std::ceil(l / std::max(static_cast<double>(painted) / l * 1.5, 1024.0));
  const std::uint64_t n = static_cast<std::uint64_t>(std::clamp(n_raw, 1.0, 4.0));
  if (n == 1) return {region};
  std::vector<TileRect> tiles;
  for (std::uint64_t i = 0; i < n; ++i) {
    TileRect strip = region;
    if (rw < rh) {
      // Multiplying before dividing makes neighbouring strips share an edge and the last one end
      // exactly at the region's end: 3001 in 3 strips cuts at 0, 1000, 2000 and 3001.
      strip.top = region.top + i * longest / n;
      strip.bottom = region.top + (i + 1) * longest / n;
    } else {
      strip.left = region.left + i * longest / n;
      strip.right = region.left + (i + 1) * longest / n;
    }
    // Each strip shrinks to its live pixels, and a strip without any gives no tile, so fewer than
    // n may come back.
    if (auto bounds = set_bounds(live, width, strip)) tiles.push_back(*bounds);
  }
  return tiles;
}

std::vector<TileRect> collect_region_tiles(const std::vector<TileRect>& regions, std::uint64_t dx, std::uint64_t dy,
                                           std::span<const std::uint8_t> live, std::uint64_t width) {
  std::vector<TileRect> tiles;
  tiles.reserve(std::max<std::size_t>(4, regions.size()));
  for (const TileRect& r : regions) {
    // The shift has to come before the split, which indexes `live` by picture coordinates.
    for (const TileRect& t : split_region_into_tiles(live, width, {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}))
      tiles.push_back(t);
  }
  return tiles;
}

std::optional<InpaintTiles> find_inpaint_tiles(std::span<const std::uint8_t> painted, std::uint64_t width,
                                               std::uint64_t height) {
  const auto bounds = set_bounds(painted, width, {0, 0, width, height});
  if (!bounds) return std::nullopt;
  const std::uint64_t m = inpaint_margin(width, height);
  // Taking min(left, m) off keeps the unsigned edges from wrapping below 0. A border of m is
  // enough for the dilation by m on the crop to match one on the whole picture.
  const TileRect work{bounds->left - std::min(bounds->left, m), bounds->top - std::min(bounds->top, m),
                      std::min(bounds->right + m, width), std::min(bounds->bottom + m, height)};
  const std::uint64_t ww = work.right - work.left, wh = work.bottom - work.top;
  std::vector<std::uint8_t> copy(ww * wh);
  for (std::uint64_t y = 0; y < wh; ++y)
    std::copy_n(painted.begin() + static_cast<std::ptrdiff_t>((work.top + y) * width + work.left), ww,
                copy.begin() + static_cast<std::ptrdiff_t>(y * ww));
  const std::vector<std::uint8_t> dilated = dilate_mask(copy, ww, wh, m);
  copy = {};

  InpaintTiles out;
  out.live.assign(width * height, 0);
  for (std::uint64_t y = 0; y < wh; ++y)
    std::copy_n(dilated.begin() + static_cast<std::ptrdiff_t>(y * ww), ww,
                out.live.begin() + static_cast<std::ptrdiff_t>((work.top + y) * width + work.left));
  out.reference = out.live;

  // Connected parts (8 neighbours) by a fill over an explicit stack, in the order first met.
  std::vector<TileRect> regions;
  std::vector<std::uint8_t> seen(ww * wh, 0);
  std::vector<std::uint64_t> stack;
  for (std::uint64_t start = 0; start < ww * wh; ++start) {
    if (!dilated[start] || seen[start]) continue;
    TileRect box{start % ww, start / ww, start % ww + 1, start / ww + 1};
    // Pixels are marked when pushed, not when popped, so none enters the stack twice.
    seen[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint64_t at = stack.back();
      stack.pop_back();
      const std::uint64_t x = at % ww, y = at / ww;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x + 1);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y + 1);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // These tests must precede the index: x + 1 on the last column would land on the next
          // row's first pixel.
          if ((dx == 0 && dy == 0) || (dx < 0 && x == 0) || (dy < 0 && y == 0) || (dx > 0 && x + 1 == ww) ||
              (dy > 0 && y + 1 == wh))
            continue;
          // A negative dx or dy wraps as unsigned and the sum wraps back to y - 1 or x - 1, which
          // holds because row 0 and column 0 were excluded above.
          const std::uint64_t next = (y + dy) * ww + (x + dx);
          if (dilated[next] && !seen[next]) {
            seen[next] = 1;
            stack.push_back(next);
          }
        }
    }
    regions.push_back(box);
  }
  // Restarts from the first pair after every merge, since the grown box has a larger pad and may
  // now be near one already passed over. Each merge removes a region, so the loop ends.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < regions.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < regions.size() && !merged; ++j) {
        if (!near(regions[i], regions[j])) continue;
        TileRect& a = regions[i];
        const TileRect& b = regions[j];
        a = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
        // The union is stored before the erase because `b` refers into the vector. As j > i,
        // region i keeps its place.
        regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
  }
  std::stable_sort(regions.begin(), regions.end(), [](const TileRect& a, const TileRect& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  // The dereference holds because there are regions here, so `dilated` has non-zero bytes.
  if (regions.size() > 24) regions = {*set_bounds(dilated, ww, {0, 0, ww, wh})};
  // Regions are relative to the work area, so its corner is the shift into picture coordinates.
  out.tiles = collect_region_tiles(regions, work.left, work.top, out.live, width);
  return out;
}

}  // namespace quorla
