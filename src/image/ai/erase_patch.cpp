// Patches and the eraser's 8-bit readings of a picture.
#include "image/ai/erase_patch.h"

#include <algorithm>
#include <cmath>

namespace quorla {

namespace {

// Limits the value before the cast, because casting a float outside 0 to 255 to a byte is
// undefined. 254.5 rounds to 255, and -3 gives 0.
std::uint8_t to_byte(float v) {
  const float r = std::round(v);
  return static_cast<std::uint8_t>(r <= 0 ? 0 : r >= 255 ? 255 : r);
}

std::uint8_t sample8(const PixelImage& image, std::size_t index) {
  if (!image.sixteen_bit) return image.pixels[index];
  return to_byte(static_cast<float>(read_sample(image, index)) / 65535.0f * 255.0f);
}

}  // namespace

// Narrows 16-bit samples with (v + 128) / 257, the exact inverse of the * 257 widening in
// apply_erase_patch: byte 4 is written as 1028 and (1028 + 128) / 257 is 4 again. The comparison
// there relies on this.
std::array<std::uint8_t, 3> pixel_rgb8(const PixelImage& image, std::uint64_t pixel) {
  const std::size_t base = pixel * image.bands;
  auto at = [&](std::size_t band) -> std::uint8_t {
    const std::uint32_t v = read_sample(image, base + band);
    return static_cast<std::uint8_t>(image.sixteen_bit ? (v + 128) / 257 : v);
  };
  if (image.bands < 3) {
    const std::uint8_t g = at(0);
    return {g, g, g};
  }
  return {at(0), at(1), at(2)};
}

std::vector<std::uint8_t> pixel_image_to_rgba8(const PixelImage& image) {
  const std::size_t count = image.width * image.height;
  // Filled with 255 so that pictures without an alpha band come out opaque; only 2- and 4-band
  // pictures overwrite the fourth byte.
  std::vector<std::uint8_t> rgba(count * 4, 255);
  const std::size_t bands = image.bands;
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t base = p * bands;
    std::uint8_t* out = rgba.data() + 4 * p;
    if (bands < 3) {
      out[0] = out[1] = out[2] = sample8(image, base);
    } else {
      for (int c = 0; c < 3; ++c) out[c] = sample8(image, base + c);
    }
    if (bands == 2 || bands == 4) out[3] = sample8(image, base + bands - 1);
  }
  return rgba;
}

void apply_erase_patch(PixelImage& image, const ErasePatch& patch) {
  // A patch with another band count or too few bytes is ignored whole, so the loops below can
  // index its pixels without further checks.
  if ((patch.bands != 3 && patch.bands != 4) || patch.pixels.size() < patch.width * patch.height * patch.bands) return;
  if (patch.bands == 4) {
    // Converted before the copy, which steps through the picture four bytes per pixel. This
    // happens even when the patch then turns out to lie outside the picture.
    if (image.bands != 4 || image.sixteen_bit) {
      image.pixels = pixel_image_to_rgba8(image);
      image.bands = 4;
      image.sixteen_bit = false;
    }
    // Must come before the subtraction below, which is unsigned and would wrap. With a width of
    // 100, left 90 and a patch 20 wide, the run is 10 pixels.
    if (patch.left >= image.width) return;
    const std::uint64_t run = std::min(image.width - patch.left, patch.width);
    for (std::uint64_t i = 0; i < patch.height; ++i) {
      const std::uint64_t row = patch.top + i;
      if (row >= image.height) break;
      std::copy_n(patch.pixels.begin() + static_cast<std::ptrdiff_t>(i * patch.width * 4), run * 4,
                  image.pixels.begin() + static_cast<std::ptrdiff_t>((row * image.width + patch.left) * 4));
    }
    return;
  }
  for (std::uint64_t i = 0; i < patch.height; ++i) {
    const std::uint64_t row = patch.top + i;
    if (row >= image.height) break;
    for (std::uint64_t j = 0; j < patch.width; ++j) {
      const std::uint64_t col = patch.left + j;
      if (col >= image.width) break;
      const std::uint8_t* rgb = patch.pixels.data() + (i * patch.width + j) * 3;
      const std::uint64_t pixel = row * image.width + col;
      const auto now = pixel_rgb8(image, pixel);
      // Leaves pixels with an unchanged 8-bit colour as they are, which keeps 16-bit detail: a
      // sample of 1000 reads as 4, and writing 4 back would turn it into 1028.
      if (now[0] == rgb[0] && now[1] == rgb[1] && now[2] == rgb[2]) continue;
      const std::size_t base = pixel * image.bands;
      if (image.bands < 3) {
        // Luminance of the patch colour: (200, 100, 50) gives 5.7 + 58.7 + 59.8 = 124.2, so 124,
        // or 124 * 257 = 31868 in a 16-bit picture.
        const float grey =
            std::round(static_cast<float>(rgb[2]) * 0.114f + (static_cast<float>(rgb[1]) * 0.587f + static_cast<float>(rgb[0]) * 0.299f));
        const auto g = static_cast<std::uint32_t>(std::max(grey, 0.0f));
        write_sample(image, base, image.sixteen_bit ? std::min(g * 257, 65535u) : std::min(g, 255u));
      } else {
        for (int c = 0; c < 3; ++c) write_sample(image, base + c, image.sixteen_bit ? rgb[c] * 257u : rgb[c]);
      }
    }
  }
}

std::optional<PatchBox> patch_bounds(const std::vector<ErasePatch>& patches) {
  if (patches.empty()) return std::nullopt;
  // Starts from the first patch, since a box of zeros would pull left and top to 0. Right and
  // bottom are one past the last pixel.
  PatchBox box{patches[0].left, patches[0].top, patches[0].left + patches[0].width, patches[0].top + patches[0].height};
  for (const ErasePatch& p : patches) {
    box.left = std::min(box.left, p.left);
    box.top = std::min(box.top, p.top);
    box.right = std::max(box.right, p.left + p.width);
    box.bottom = std::max(box.bottom, p.top + p.height);
  }
  return box;
}

}  // namespace quorla
