// Solid and blurred hide boxes.
#include "image/tools/hide_boxes.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "base/text.h"

namespace quorla {

namespace {

// Turns a list of boxes in scene units into pixel rectangles and overwrites those pixels with a
// flat colour or with smoothed cell averages plus noise. The settings are parsed and scaled first;
// the drawing step then cuts each box to the image and hands it to one of the two fills, which
// check no bounds themselves and rely on that cut. The noise is a hash of pixel position and seed,
// so one seed gives the same bytes again.
std::uint64_t mix(std::uint64_t x, std::uint64_t y, std::uint64_t seed) {
  std::uint64_t h = (x * 0x9e3779b97f4a7c15ull) ^ (y * 0xc2b2ae3d27d4eb4full ^ seed);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h;
}

void fill_solid(PixelImage& img, const HideBox& b) {
  const std::uint32_t top = img.max_sample();
  // Multiplying by 257 repeats the byte, so 255 becomes 65535 and 128 becomes 32896: full range
  // maps to full range.
  const std::uint32_t mul = img.sixteen_bit ? 257 : 1;
  // The weights add up to 10000, so white stays 255; pure red gives 2126 * 255 / 10000 = 54. The
  // largest sum, 2550000, fits in 32 bits.
  const std::uint32_t grey = (2126u * b.red + 7152u * b.green + 722u * b.blue) / 10000u;
  for (std::uint64_t y = b.top; y < b.top + b.height; ++y)
    for (std::uint64_t x = b.left; x < b.left + b.width; ++x) {
      const std::size_t base = (y * img.width + x) * img.bands;
      if (img.bands >= 3) {
        write_sample(img, base, b.red * mul);
        write_sample(img, base + 1, b.green * mul);
        write_sample(img, base + 2, b.blue * mul);
      } else {
        write_sample(img, base, grey * mul);
      }
      // Two and four bands end in alpha. It is set to full, or the box would keep the transparency
      // of the pixels it covers.
      if (img.bands == 2 || img.bands == 4) write_sample(img, base + img.bands - 1, top);
    }
}

void fill_blur(PixelImage& img, const HideBox& b, std::uint64_t seed) {
  const std::uint64_t side = hide_cell_side(b.width, b.height);
  // Rounded up so the leftover pixels get a cell too: a 100 x 40 box has side 16, hence 7 columns
  // and 3 rows, the last column only 4 pixels wide.
  const std::size_t cols = (b.width + side - 1) / side, rows = (b.height + side - 1) / side;
  const std::size_t bands = img.bands;
  std::vector<double> sums(cols * rows * bands, 0.0), counts(cols * rows, 0.0);
  for (std::uint64_t y = 0; y < b.height; ++y)
    for (std::uint64_t x = 0; x < b.width; ++x) {
      const std::size_t cell = (y / side) * cols + x / side;
      const std::size_t base = ((b.top + y) * img.width + b.left + x) * bands;
      for (std::size_t k = 0; k < bands; ++k) sums[cell * bands + k] += read_sample(img, base + k);
      // Edge cells can be smaller, so each cell counts its own pixels. The rounding up above
      // leaves no cell without a pixel, so the division below never meets zero.
      counts[cell] += 1;
    }
  // The averages are complete before the first pixel is written; a single pass would mix new
  // values into later cells.
  std::vector<float> avg(sums.size());
  for (std::size_t i = 0; i < avg.size(); ++i) avg[i] = static_cast<float>(sums[i] / counts[i / bands]);

  const float full = static_cast<float>(img.max_sample());
  const bool has_alpha = bands == 2 || bands == 4;
  const float s = static_cast<float>(side);
  auto axis = [s](std::uint64_t v, std::size_t n, std::size_t& i0, std::size_t& i1, float& t) {
    // Position measured between cell centres. With side 16, pixel 24 gives 24.5 / 16 - 0.5 =
    // 1.03125, just past the centre of cell 1; pixel 0 gives -0.47 and is clamped to cell 0.
    float f = (static_cast<float>(v) + 0.5f) / s - 0.5f;
    f = std::clamp(f, 0.0f, static_cast<float>(n - 1));
    i0 = static_cast<std::size_t>(std::floor(f));
    i1 = std::min(i0 + 1, n - 1);
    t = f - static_cast<float>(i0);
  };
  for (std::uint64_t y = 0; y < b.height; ++y) {
    std::size_t y0, y1;
    float ty;
    axis(y, rows, y0, y1, ty);
    for (std::uint64_t x = 0; x < b.width; ++x) {
      std::size_t x0, x1;
      float tx;
      axis(x, cols, x0, x1, tx);
      // The top 24 bits divided by 2^24 give u in [0, 1), so the noise stays within 1.2% of full
      // scale, about 3 levels at 8 bits. One value serves the pixel's colour bands alike, which
      // shifts lightness rather than hue.
      const double u = static_cast<double>(mix(b.left + x, b.top + y, seed) >> 40) / 16777216.0;
      const float noise = static_cast<float>((2 * u - 1) * 0.012 * full);
      const std::size_t base = ((b.top + y) * img.width + b.left + x) * bands;
      for (std::size_t k = 0; k < bands; ++k) {
        const float a00 = avg[(y0 * cols + x0) * bands + k], a10 = avg[(y0 * cols + x1) * bands + k];
        const float a01 = avg[(y1 * cols + x0) * bands + k], a11 = avg[(y1 * cols + x1) * bands + k];
        const float top_v = a00 + (a10 - a00) * tx;
        const float bottom_v = a01 + (a11 - a01) * tx;
        float v = top_v + (bottom_v - top_v) * ty;
        if (!(has_alpha && k == bands - 1)) v += noise;
        // Clamped before the cast, because converting a negative float to an unsigned integer is
        // undefined.
        const float r = std::clamp(std::round(v), 0.0f, full);
        write_sample(img, base + k, static_cast<std::uint32_t>(r));
      }
    }
  }
}

// The first `chars` characters of a text quoted in a message.
std::string cut_text(std::string_view text, std::size_t chars) { return std::string(utf8_prefix(text, chars)); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The negated test sends NaN to 0 along with negatives, and the upper limit is compared as a
// double so that a huge value is never cast.
std::uint64_t nearest_within(double v, std::uint64_t top) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  return r >= static_cast<double>(top) ? top : static_cast<std::uint64_t>(r);
}

}  // namespace

// Missing or null boxes give an empty list, while one bad entry refuses the whole list. The scene
// sizes are divisors and must not be zero.
Result<std::vector<HideBox>> parse_hide_boxes(const nlohmann::json& settings, std::uint64_t photo_width,
                                              std::uint64_t photo_height, double scene_width, double scene_height) {
  std::vector<HideBox> boxes;
  const nlohmann::json* list = nullptr;
  if (settings.is_object()) {
    auto it = settings.find("boxes");
    if (it != settings.end() && !it->is_null()) list = &*it;
  }
  if (!list) return boxes;
  if (!list->is_array()) return fail("The boxes to hide are not readable.");
  if (list->size() > kMostHideBoxes)
    return fail(fmt::format("There are too many boxes to hide. The most is {}.", kMostHideBoxes));
  const Error unreadable = fail("A box to hide is not readable.");
  const double sx = static_cast<double>(photo_width) / scene_width;
  const double sy = static_cast<double>(photo_height) / scene_height;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) return unreadable;
    double v[4];
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
      auto it = entry.find(keys[i]);
      if (it == entry.end() || !it->is_number() || !std::isfinite(it->get<double>())) return unreadable;
      v[i] = it->get<double>();
    }
    if (v[2] <= 0 || v[3] <= 0) return unreadable;
    const std::uint64_t left = nearest_within(v[0] * sx, photo_width);
    // The far edge is rounded by itself, not the width, so touching boxes still touch: at scale
    // 0.5, x 1 and w 3 give pixels 1 to 2, and a box starting at x 4 begins at 2.
    const std::uint64_t right = nearest_within(v[0] * sx + v[2] * sx, photo_width);
    const std::uint64_t top = nearest_within(v[1] * sy, photo_height);
    const std::uint64_t bottom = nearest_within(v[1] * sy + v[3] * sy, photo_height);
    HideBox box{left, top, 0, 0, 0, 0, 0, false};
    if (auto it = entry.find("style"); it != entry.end() && !it->is_null()) {
      if (!it->is_string()) return unreadable;
      const std::string style = it->get<std::string>();
      if (style == "blur") box.blur = true;
      else if (style != "solid") return fail(fmt::format("{} is not a way to hide.", cut_text(style, 20)));
    }
    if (auto it = entry.find("color"); it != entry.end() && !it->is_null()) {
      if (!it->is_string()) return unreadable;
      const std::string colour = it->get<std::string>();
      bool ok = colour.size() == 7 && colour[0] == '#';
      for (std::size_t i = 1; ok && i < 7; ++i) ok = hex_digit(colour[i]) >= 0;
      if (!ok) return fail(fmt::format("{} is not a colour.", cut_text(colour, 20)));
      auto pair = [&](std::size_t at) { return static_cast<std::uint8_t>(hex_digit(colour[at]) * 16 + hex_digit(colour[at + 1])); };
      box.red = pair(1), box.green = pair(3), box.blue = pair(5);
    }
    // Style and colour were already checked, so a box that rounds to nothing is dropped only if
    // its entry is valid.
    if (left < right && top < bottom) {
      box.width = right - left;
      box.height = bottom - top;
      boxes.push_back(box);
    }
  }
  return boxes;
}

// From 96 pixels up, the shorter side holds six or seven cells. A box of at most 16 pixels each
// way is one cell and becomes flat apart from its noise.
std::uint64_t hide_cell_side(std::uint64_t width, std::uint64_t height) {
  return std::max<std::uint64_t>(std::min(width, height) / 6, 16);
}

void hide_boxes_in_pixels(PixelImage& image, const std::vector<HideBox>& boxes, std::uint64_t seed) {
  for (HideBox b : boxes) {
    // This test also keeps the unsigned subtractions below from wrapping round.
    if (b.left >= image.width || b.top >= image.height) continue;
    b.width = std::min(b.width, image.width - b.left);
    b.height = std::min(b.height, image.height - b.top);
    if (b.width == 0 || b.height == 0) continue;
    if (b.blur) fill_blur(image, b, seed);
    else fill_solid(image, b);
  }
}

void hide_boxes_in_pixels(PixelImage& image, const std::vector<HideBox>& boxes) {
  std::random_device device;
  const std::uint64_t seed = (std::uint64_t(device()) << 32) ^ device();
  hide_boxes_in_pixels(image, boxes, seed);
}

}  // namespace quorla
