// Stroke rasterising and the "cut" and "restore" compositing.
#include "image/ai/erase_strokes.h"

#include <algorithm>
#include <cmath>

#include "image/pixels/row_workers.h"

namespace quorla {

namespace {

// Turns brush strokes given as fractions of the picture into pixel coverage and blends them into a
// patch. object_stroke_mask and soft_stroke_mask share the same segments, radius and
// stroke_coverage, but the first searches each row for the ends of a covered run and writes 0 or
// 1, while the second stores the fractional coverage inside one stroke's box. apply_brush_strokes
// takes the soft masks one stroke at a time, in list order, and blends them into an RGBA buffer
// spanning the boxes of all strokes. Both masks fill their rows through run_rows_split, writing
// only to the part handed over.
struct Segment {
  StrokeSegment line;
  double radius = 0;
};

// The stroke's points in pixels as segments: a single point is a segment to itself.
std::vector<StrokeSegment> pixel_segments(const EraseStroke& stroke, std::uint64_t width, std::uint64_t height) {
  std::vector<StrokePoint> points;
  points.reserve(stroke.points.size());
  for (const StrokePoint& p : stroke.points)
    points.push_back({p.x * static_cast<double>(width), p.y * static_cast<double>(height)});
  if (points.size() == 1) return {{points[0].x, points[0].y, points[0].x, points[0].y}};
  return collect_stroke_segments(points);
}

// How far the row centre lies above or below the segment (0 when within its height).
double vertical_gap(const StrokeSegment& s, double cy) {
  const double top = std::min(s.y0, s.y1), bottom = std::max(s.y0, s.y1);
  if (cy < top) return top - cy;
  if (cy > bottom) return cy - bottom;
  return 0;
}

// Strokes may reach past the left or top edge, and converting a negative double to an unsigned
// type is undefined, so those values become 0 first.
std::uint64_t clamp_to_u64(double v) { return v <= 0 ? 0 : static_cast<std::uint64_t>(v); }

std::uint8_t round_byte(float v) {
  const float r = std::round(v);
  return static_cast<std::uint8_t>(r <= 0 ? 0 : r >= 255 ? 255 : r);
}

}  // namespace

double stroke_pixel_radius(double radius, std::uint64_t width, std::uint64_t height) {
  // The longer side sets the scale for both axes, so the brush stays round. On a 1000 x 800
  // picture 0.02 gives 20 pixels, while 0.0001 would give 0.1 and is raised to 0.5.
  return std::max(radius * static_cast<double>(std::max(width, height)), 0.5);
}

double stroke_coverage(double px, double py, const StrokeSegment& s, double radius) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double length2 = dx * dx + dy * dy;
  double t = 0;
  // Projects the pixel onto the segment; clamping t to 0..1 measures from the nearer end beyond
  // it, which rounds the ends. A segment of no length keeps t at 0, so a single tap becomes a
  // round dot and nothing is divided by zero.
  if (length2 > 0) t = std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / length2, 0.0, 1.0);
  const double ex = px - (s.x0 + t * dx), ey = py - (s.y0 + t * dy);
  const double d = std::sqrt(ex * ex + ey * ey);
  if (d <= 0.7 * radius) return 1;
  if (d >= radius) return 0;
  // With a radius of 10, a distance of 7 gives 1, 8.5 gives 0.5 and 10 gives 0.
  return (radius - d) / (0.3 * radius);
}

std::vector<std::uint8_t> object_stroke_mask(const std::vector<EraseStroke>& strokes, std::uint64_t width,
                                             std::uint64_t height) {
  std::vector<std::uint8_t> mask(width * height, 0);
  std::vector<Segment> segments;
  for (const EraseStroke& stroke : strokes) {
    const double r = stroke_pixel_radius(stroke.radius, width, height);
    for (const StrokeSegment& s : pixel_segments(stroke, width, height)) segments.push_back({s, r});
  }
  // The width test also protects width - 1 below, which would wrap around at 0.
  if (segments.empty() || width == 0) return mask;
  run_rows_split<std::uint8_t>(height, mask, width, [&](std::span<std::uint8_t> part, std::size_t first, std::size_t count) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (std::size_t i = 0; i < count; ++i) {
      const double cy = static_cast<double>(first + i) + 0.5;
      runs.clear();
      for (const Segment& seg : segments) {
        const StrokeSegment& s = seg.line;
        const double r = seg.radius;
        if (r <= vertical_gap(s, cy)) continue;
        // The area within r of a segment is convex, so it covers one unbroken run of a row. The
        // seed is an x inside that run: the middle of a level segment, the crossing point on a
        // sloped one, or the nearer end when the row passes above or below.
        double seed;
        const double top = std::min(s.y0, s.y1), bottom = std::max(s.y0, s.y1);
        if (s.y0 == s.y1) seed = (s.x0 + s.x1) / 2;
        else if (cy >= top && cy <= bottom) seed = s.x0 + (cy - s.y0) / (s.y1 - s.y0) * (s.x1 - s.x0);
        else if (cy < top) seed = s.y0 < s.y1 ? s.x0 : s.x1;
        else seed = s.y0 > s.y1 ? s.x0 : s.x1;
        const auto covered = [&](std::uint64_t col) {
          const double c = stroke_coverage(static_cast<double>(col) + 0.5, cy, s, r);
          // Tests the value as a float, the form soft_stroke_mask stores, so coverage too small
          // for a float counts as none.
          return c >= 1 || static_cast<float>(c) > 0.0f;
        };
        // Column centres sit at col + 0.5, hence the shift: a seed of 7.2 becomes 6.7, and columns
        // 6 and 7 are tried. If neither is covered, the run slips between two centres or lies
        // outside the picture, and the segment adds nothing to this row.
        const double c = std::clamp(seed - 0.5, 0.0, static_cast<double>(width - 1));
        std::uint64_t start;
        if (covered(static_cast<std::uint64_t>(std::floor(c)))) start = static_cast<std::uint64_t>(std::floor(c));
        else if (covered(static_cast<std::uint64_t>(std::ceil(c)))) start = static_cast<std::uint64_t>(std::ceil(c));
        else continue;
        // Binary search for the first covered column. It holds only because the run is unbroken;
        // hi is covered throughout.
        std::uint64_t lo = 0, hi = start;
        while (lo < hi) {
          const std::uint64_t mid = (lo + hi) >> 1;
          if (covered(mid)) hi = mid;
          else lo = mid + 1;
        }
        std::uint64_t a = start, b = width - 1;
        while (a < b) {
          // Rounds up, since with a = 4 and b = 5 rounding down would give 4 again and the loop
          // would not end.
          const std::uint64_t mid = (a + b + 1) >> 1;
          if (covered(mid)) a = mid;
          else b = mid - 1;
        }
        runs.emplace_back(lo, a + 1);
      }
      // Sorting by start lets one cursor skip what is already filled: after [2, 6), the run [4, 9)
      // fills only from 6, and a run that ends before the cursor is passed over.
      std::sort(runs.begin(), runs.end());
      std::uint8_t* row = part.data() + i * width;
      std::uint64_t cursor = 0;
      for (const auto& [begin, end] : runs) {
        const std::uint64_t from = std::max(begin, cursor);
        if (from >= end) continue;
        std::fill(row + from, row + end, 1);
        cursor = end;
      }
    }
  });
  return mask;
}

namespace {

// Pixel bounds with right and bottom exclusive.
struct StrokeBox {
  std::uint64_t left, top, right, bottom;
};

std::optional<StrokeBox> stroke_box(std::uint64_t width, std::uint64_t height, const EraseStroke& stroke, double r) {
  if (stroke.points.empty()) return std::nullopt;
  double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  for (const StrokePoint& p : stroke.points) {
    const double x = p.x * static_cast<double>(width), y = p.y * static_cast<double>(height);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  // Rounds outwards so partly touched pixels are included: x = 10.3 with r = 2 spans 8 to 13.
  // Clamping to the picture leaves a stroke wholly outside with an empty box, which the next test
  // turns into nullopt.
  StrokeBox box{clamp_to_u64(std::floor(min_x - r)), clamp_to_u64(std::floor(min_y - r)),
                std::min(clamp_to_u64(std::ceil(max_x + r)), width), std::min(clamp_to_u64(std::ceil(max_y + r)), height)};
  if (box.left >= box.right || box.top >= box.bottom) return std::nullopt;
  return box;
}

}  // namespace

std::optional<SoftStrokeMask> soft_stroke_mask(std::uint64_t width, std::uint64_t height, const EraseStroke& stroke) {
  const double r = stroke_pixel_radius(stroke.radius, width, height);
  const auto box = stroke_box(width, height, stroke, r);
  if (!box) return std::nullopt;
  SoftStrokeMask mask{box->left, box->top, box->right, box->bottom, {}};
  const std::uint64_t w = box->right - box->left;
  mask.coverage.assign(w * (box->bottom - box->top), 0.0f);
  const auto segments = pixel_segments(stroke, width, height);
  run_rows_split<float>(box->bottom - box->top, mask.coverage, w, [&](std::span<float> part, std::size_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const double cy = static_cast<double>(box->top + first + i) + 0.5;
      float* row = part.data() + i * w;
      for (const StrokeSegment& s : segments) {
        const double gap = vertical_gap(s, cy);
        if (gap >= r) continue;
        // Half the brush's width at this row: r = 5 and a gap of 3 give 4. The range spans the
        // segment's whole x extent, so it may be too wide for a sloped one; stroke_coverage
        // settles each pixel.
        const double h = std::sqrt(r * r - gap * gap);
        const double from = std::max(std::floor(std::min(s.x0, s.x1) - h), static_cast<double>(box->left));
        const double to = std::min(std::ceil(std::max(s.x0, s.x1) + h), static_cast<double>(box->right));
        for (double x = from; x < to; x += 1) {
          const auto col = static_cast<std::uint64_t>(x);
          float& value = row[col - box->left];
          if (value >= 1.0f) continue;
          // Takes the maximum, not the sum, so joints between segments and a stroke crossing
          // itself are no stronger than a single pass.
          value = std::max(value, static_cast<float>(stroke_coverage(x + 0.5, cy, s, r)));
        }
      }
    }
  });
  return mask;
}

Result<std::vector<ErasePatch>> apply_brush_strokes(const PixelImage& image, const std::vector<EraseStroke>& strokes,
                                                    std::optional<std::span<const std::uint8_t>> original,
                                                    const ProgressSink& sink) {
  const std::uint64_t width = image.width, height = image.height;
  std::optional<StrokeBox> all;
  for (const EraseStroke& stroke : strokes) {
    const auto box = stroke_box(width, height, stroke, stroke_pixel_radius(stroke.radius, width, height));
    if (!box) continue;
    if (!all) all = box;
    else all = StrokeBox{std::min(all->left, box->left), std::min(all->top, box->top), std::max(all->right, box->right),
                         std::max(all->bottom, box->bottom)};
  }
  // Strokes that miss the picture are a success without patches, decided before the original's
  // size is looked at.
  if (!all) return std::vector<ErasePatch>{};
  // The restore branch indexes the original by full-picture position, so it needs four bytes for
  // every pixel.
  if (original && original->size() < width * height * 4)
    return fail("The original photo is a different size from the cut-out, so Restore cannot be used.");
  const std::uint64_t bw = all->right - all->left, bh = all->bottom - all->top;
  // The union box as 8-bit RGBA, by the rules of pixel_image_to_rgba8.
  std::vector<std::uint8_t> buffer(bw * bh * 4);
  {
    PixelImage box = new_pixel_image(bw, bh, image.bands, image.sixteen_bit);
    // Offsets into pixels are in bytes, and a 16-bit sample takes two. Copying just the box first
    // keeps the conversion to RGBA off the rest of the picture.
    const std::size_t pixel_bytes = image.bands * (image.sixteen_bit ? 2 : 1);
    for (std::uint64_t y = 0; y < bh; ++y)
      std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(((all->top + y) * width + all->left) * pixel_bytes),
                  bw * pixel_bytes, box.pixels.begin() + static_cast<std::ptrdiff_t>(y * bw * pixel_bytes));
    buffer = pixel_image_to_rgba8(box);
  }
  for (const EraseStroke& stroke : strokes) {
    // Stopping between strokes leaves nothing half done, as the blending touches only the local
    // buffer.
    if (is_cancelled(sink)) return fail(kCancelledText);
    const auto mask = soft_stroke_mask(width, height, stroke);
    if (!mask) continue;
    const std::uint64_t mw = mask->right - mask->left;
    for (std::uint64_t y = mask->top; y < mask->bottom; ++y) {
      for (std::uint64_t x = mask->left; x < mask->right; ++x) {
        const float c = mask->coverage[(y - mask->top) * mw + (x - mask->left)];
        if (!(c > 0)) continue;
        // Each mask's box comes from the same stroke_box call that built the union, so these
        // subtractions cannot wrap.
        std::uint8_t* px = buffer.data() + ((y - all->top) * bw + (x - all->left)) * 4;
        if (!original) {
          // Lowers the alpha and leaves the colour. Separate strokes add up, unlike segments of
          // one stroke: two passes at coverage 0.5 take an alpha of 255 to 128, then 64.
          px[3] = round_byte((1.0f - c) * (static_cast<float>(px[3]) / 255.0f) * 255.0f);
          continue;
        }
        const std::uint8_t* o = original->data() + (y * width + x) * 4;
        // Lays the original over the picture, its alpha scaled by the coverage. With c = 0.5, an
        // opaque original and a fully transparent pixel, as and a are 0.5, so the pixel gets the
        // original's colour at alpha 128.
        const float as = c * static_cast<float>(o[3]) / 255.0f;
        const float ap = static_cast<float>(px[3]) / 255.0f;
        const float a = as + ap * (1.0f - as);
        // Both layers are transparent here, and the division by a below would be by zero.
        if (a <= 0) {
          px[0] = px[1] = px[2] = px[3] = 0;
          continue;
        }
        for (int k = 0; k < 3; ++k)
          px[k] = round_byte((static_cast<float>(o[k]) * as + static_cast<float>(px[k]) * ap * (1.0f - as)) / a);
        px[3] = round_byte(a * 255.0f);
      }
    }
  }
  ErasePatch patch{{}, all->left, all->top, bw, bh, 4};
  // Two and four bands are the layouts with alpha, and a grey picture with alpha also gets a
  // four-band patch. For the others the fourth byte of each pixel is dropped.
  if (image.bands == 2 || image.bands == 4) {
    patch.pixels = std::move(buffer);
  } else {
    patch.bands = 3;
    patch.pixels.resize(bw * bh * 3);
    for (std::uint64_t p = 0; p < bw * bh; ++p) std::copy_n(buffer.data() + 4 * p, 3, patch.pixels.data() + 3 * p);
  }
  return std::vector<ErasePatch>{std::move(patch)};
}

}  // namespace quorla
