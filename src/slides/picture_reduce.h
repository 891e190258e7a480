// Raster pictures too large to hand to the SVG renderer as they are: their size read from their
// header, and their pixels decoded by us a row at a time and averaged down by a power of two, then
// encoded again as a data URI (a JPEG stays a JPEG; everything else becomes a PNG with its alpha).
// Memory stays at a few rows of the picture and the smaller result, whatever the picture's size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

enum class RasterFormat { png, jpeg, webp };

struct RasterSize {
  std::uint32_t width = 0, height = 0;
};

// The size the picture's own header gives, as its decoder reads it; nothing when it cannot be read.
std::optional<RasterSize> read_raster_size(std::span<const std::uint8_t> bytes, RasterFormat format);

// The size of a picture whose sides are divided by 2^shrink, rounded up.
RasterSize shrunk_size(RasterSize size, unsigned shrink);

// The smallest shrink whose result holds at most `pixels`, and the largest whose result is still at
// least `needed` on both sides (0 when the picture is already smaller).
unsigned shrink_to_fit(RasterSize size, std::uint64_t pixels);
unsigned shrink_to_cover(RasterSize size, RasterSize needed);

// A change of colour made to a picture's pixels once, where the SVG renderer's filter would make it
// on every slide the picture is drawn on: grey (the luminance of linear light, as the renderer's
// saturate filter gives it), or a duotone (the luminance of the sRGB values, 0.2126 0.7152 0.0722,
// mapped from the dark colour to the light one). Colours are sRGB values from 0 to 1.
struct PixelTone {
  bool grey = true;
  std::array<float, 3> dark{}, light{};
};

// The picture decoded with its sides divided by 2^shrink (each output pixel the mean of the block of
// source pixels it covers, weighted by their alpha) as a "data:image/...;base64," URI; with `tone`,
// its colours changed. A picture that does not decode to its end (truncated,
// damaged) is a failure: the caller shows nothing.
Result<std::string> reduce_picture_to_data_uri(std::span<const std::uint8_t> bytes, RasterFormat format,
                                               unsigned shrink, const PixelTone* tone = nullptr);

// The same picture's pixels, RGBA rows (not premultiplied), for an output that paints them itself.
struct ReducedPicture {
  RasterSize size;
  std::vector<std::uint8_t> rgba;
  bool opaque = true;
};
Result<ReducedPicture> reduce_picture_to_pixels(std::span<const std::uint8_t> bytes, RasterFormat format,
                                                unsigned shrink, const PixelTone* tone = nullptr);

// The tone applied to RGBA pixels in place (alpha kept).
void apply_pixel_tone(std::span<std::uint8_t> rgba, const PixelTone& tone);

}  // namespace quorla
