// The Edit tool's settings, tone bases and the two parallel passes over the rows.
#include "image/tools/edit.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "image/pixels/kernels.h"
#include "image/pixels/row_workers.h"

namespace quorla {

// Applies nineteen slider settings to a decoded picture in two passes over its rows.
// parse_edit_settings clamps and scales the sliders and derives the gains and hue matrix.
// apply_edit_settings then sums log luminance and the darkest channel into coarse grids, builds
// edge-aware bases from them, and recomputes each pixel from the source, the bases and an optional
// blurred luminance. The shared context must be complete before the second pass, whose workers
// just read it. Output rows depend on the source and never on other output rows, so they can be
// worked in any order.
const std::array<EditSettingRow, 19> kEditSettingRows = {{
    {"exposure", -5, 5, 1},          {"brightness", -100, 100, 100}, {"contrast", -100, 100, 100},
    {"highlights", -100, 100, 100},  {"shadows", -100, 100, 100},    {"whites", -100, 100, 100},
    {"blacks", -100, 100, 100},      {"gamma", -100, 100, 100},      {"temperature", -100, 100, 100},
    {"tint", -100, 100, 100},        {"saturation", -100, 100, 100}, {"vibrance", -100, 100, 100},
    {"hue", -180, 180, 1},           {"clarity", -100, 100, 100},    {"dehaze", -100, 100, 100},
    {"sharpen", 0, 100, 100},        {"noise", 0, 100, 100},         {"grain", 0, 100, 100},
    {"vignette", -100, 100, 100},
}};

namespace {

constexpr double kStopsFromGrey = 2.473931188332412;  // -log2(0.18)
constexpr double kPivot = 0.46135612950044164;        // oetf(0.18)
constexpr double kOneMinusPivot = 0.5386438704995584;
// Added before each log2 so that black gives -10 instead of minus infinity. It is subtracted again
// when a luminance is rebuilt from its log.
constexpr double kLogFloor = 1.0 / 1024.0;
// Rows handled between two cancel checks. It also limits how many rows of blurred detail one
// worker holds at a time.
constexpr std::size_t kBlockRows = 64;

// The sRGB encoding curve, from linear light to encoded value, with eotf as its inverse. Inputs
// below the knee, negative ones included, take the straight part, so pow never sees a negative
// base.
double oetf(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; }
double eotf(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double lum(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
// Cubic ease from 0 to 1 with zero slope at both ends, so weights built on it start and stop
// without a visible crease. An input of 0.25 gives 0.15625.
double unit_step(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return (3 - 2 * v) * v * v;
}
double smoothstep(double a, double b, double x) { return unit_step((x - a) / (b - a)); }
double lerp(double p, double q, double w) { return (q - p) * w + p; }

struct Rgb {
  double r, g, b;
};

// Scales c (luminance y) to luminance target; black pixels get grey added.
void scale_to_luminance(Rgb& c, double y, double target) {
  // The floor keeps k finite near black, and add supplies what scaling alone cannot reach. With y
  // 0.2 and target 0.4, k is 2 and add is 0, so the channel ratios hold. With y 0 and target 0.01,
  // add is 0.01. The luminance weights sum to 1, so the result has the target luminance in both
  // cases.
  const double k = target / std::max(y, 0.00001);
  const double add = target - y * k;
  c = {c.r * k + add, c.g * k + add, c.b * k + add};
}

// The table is indexed by the raw sample code. One or two bands mean grey, repeated over three
// channels, and an alpha band is not looked up.
Rgb lookup_pixel_table(const PixelImage& image, const std::vector<double>& table, std::size_t pixel) {
  const std::size_t base = pixel * image.bands;
  if (image.bands <= 2) {
    const double v = table[read_sample(image, base)];
    return {v, v, v};
  }
  return {table[read_sample(image, base)], table[read_sample(image, base + 1)], table[read_sample(image, base + 2)]};
}

// Keeps the sum, the sum of squares and the count per cell, from which the mean and variance
// follow later. With cells of 4 pixels, x 9 falls in column 2.
void add_to_cell(GridSums& sums, const EditGrid& grid, std::size_t x, std::size_t y, double v) {
  const std::size_t cell = (y / grid.cell) * grid.columns + x / grid.cell;
  sums.sum[cell] += v;
  sums.sum_sq[cell] += v * v;
  sums.count[cell] += 1;
}

// A grid whose flag is false is passed on with no cells, so the flag must be tested before
// anything is added to it.
struct EditGrids {
  EditGrid tone, clarity, haze;
  bool need_tone = false, need_clarity = false, need_haze = false;
};

// Each call fills its own sums, so bands of rows can run at once without locks and are merged
// afterwards. Tone and clarity collect log luminance, while haze collects the darkest channel in
// linear light.
EditGridSums accumulate_edit_grids(const PixelImage& image, const std::vector<double>& table, const EditGrids& grids,
                                   std::size_t first, std::size_t end) {
  EditGridSums sums = alloc_edit_buffers(grids.tone, grids.clarity, grids.haze);
  const std::size_t width = image.width;
  end = std::min<std::size_t>(end, image.height);
  for (std::size_t y = first; y < end; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const Rgb c = lookup_pixel_table(image, table, y * width + x);
      if (grids.need_tone || grids.need_clarity) {
        const double l = std::log2(lum(c.r, c.g, c.b) + kLogFloor);
        if (grids.need_tone) add_to_cell(sums.tone, grids.tone, x, y, l);
        if (grids.need_clarity) add_to_cell(sums.clarity, grids.clarity, x, y, l);
      }
      if (grids.need_haze) add_to_cell(sums.haze, grids.haze, x, y, std::min({c.r, c.g, c.b}));
    }
  }
  return sums;
}

// Both sides must come from the same grid layout, because the sizes are not compared.
void add_sums(GridSums& into, const GridSums& from) {
  for (std::size_t i = 0; i < into.sum.size(); ++i) {
    into.sum[i] += from.sum[i];
    into.sum_sq[i] += from.sum_sq[i];
    into.count[i] += from.count[i];
  }
}

// Everything the adjustment workers read; shared read-only.
struct EditContext {
  const PixelImage* source = nullptr;
  const std::vector<double>* table = nullptr;
  double max_value = 255;
  std::size_t out_bands = 3;
  const EditSettings* s = nullptr;
  EdgeAwareBase tone, clarity, haze;
  // Starts above zero because dehazing divides by it. haze_colour_of uses the same minimum.
  double haze_colour = 0.05;
  std::vector<double> kernel;  // normalised, offsets -r..r; empty: no blur
  double scale = 1;
  std::size_t width = 0, height = 0;
  const ProgressSink* sink = nullptr;
  bool all_zero = false;
  bool need_detail = false;
};

// Maps the full 32-bit hash range onto -1..1.
double grain_value(std::uint32_t i, std::uint32_t j) {
  return static_cast<double>(edit_grain_hash(i, j)) / 4294967295.0 * 2 - 1;
}

// Blends the hashed values of the four surrounding lattice corners, so neighbouring pixels vary
// smoothly. Coordinates are divided by the scale so that a reduced picture shows the same pattern:
// for a 5000-pixel side at scale 1 the lattice is 2 and x 100 gives 50, and for 2500 pixels at
// scale 0.5 the lattice is again 2 and x 50 also gives 50.
double grain_noise(const EditContext& ctx, std::size_t x, std::size_t y) {
  const double lattice =
      std::max(static_cast<double>(std::max(ctx.width, ctx.height)) / ctx.scale / 2500.0, 1.5);
  const double u = static_cast<double>(x) / ctx.scale / lattice;
  const double v = static_cast<double>(y) / ctx.scale / lattice;
  const double fu = std::floor(u), fv = std::floor(v);
  const auto i = static_cast<std::uint32_t>(static_cast<std::int64_t>(fu));
  const auto j = static_cast<std::uint32_t>(static_cast<std::int64_t>(fv));
  const double wu = unit_step(u - fu), wv = unit_step(v - fv);
  return lerp(lerp(grain_value(i, j), grain_value(i + 1, j), wu),
              lerp(grain_value(i, j + 1), grain_value(i + 1, j + 1), wu), wv);
}

// The index counts samples, not bytes. A 16-bit sample takes two bytes with the low one first,
// whatever the machine's own byte order.
void write_out(std::span<std::uint8_t> part, std::size_t index, bool sixteen, std::uint32_t value) {
  if (!sixteen) {
    part[index] = static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 255));
    return;
  }
  const std::uint32_t v = std::min<std::uint32_t>(value, 65535);
  part[2 * index] = static_cast<std::uint8_t>(v);
  part[2 * index + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Rounds half up, so 0.5 at a maximum of 255 gives 128. NaN fails the test for being above zero
// and becomes 0.
std::uint32_t encode_code(double e, double max_value) {
  const double q = std::floor(e * max_value + 0.5);
  if (!(q > 0)) return 0;
  return q >= 65535.0 ? 65535u : static_cast<std::uint32_t>(q);
}

// Works in linear light up to the tone curve, then in encoded values from hue onwards. Stages with
// a zero setting are skipped. Each stage takes the result of the one before, so moving one changes
// the picture even with equal settings.
void adjust_pixel(const EditContext& ctx, std::span<std::uint8_t> part, std::size_t out_index, std::size_t x,
                  std::size_t y, double detail_base) {
  const PixelImage& src = *ctx.source;
  const EditSettings& s = *ctx.s;
  const std::size_t pixel = y * ctx.width + x;
  const std::size_t src_base = pixel * src.bands;
  const bool sixteen = src.sixteen_bit;
  // Alpha is the last source band and is copied unedited.
  if (ctx.out_bands == 4) write_out(part, out_index + 3, sixteen, read_sample(src, src_base + src.bands - 1));
  // With no edits the codes are copied exactly, avoiding any rounding from a trip through linear
  // light. Grey is repeated into three channels.
  if (ctx.all_zero) {
    for (std::size_t c = 0; c < 3; ++c)
      write_out(part, out_index + c, sixteen, read_sample(src, src_base + (src.bands <= 2 ? 0 : c)));
    return;
  }

  const Rgb lin = lookup_pixel_table(src, *ctx.table, pixel);
  // These three come from the unedited pixel because the grids were gathered from the source. The
  // bases have to be read with the same kind of value they were built from.
  const double y0 = lum(lin.r, lin.g, lin.b);
  const double l0 = std::log2(y0 + kLogFloor);
  const double d0 = std::min({lin.r, lin.g, lin.b});
  Rgb c = lin;

  if (s.temperature != 0 || s.tint != 0) c = {c.r * s.wb_red, c.g * s.wb_green, c.b * s.wb_blue};
  if (s.exposure != 0) c = {c.r * s.gain, c.g * s.gain, c.b * s.gain};
  if (s.dehaze != 0) {
    // The pixel already carries the exposure gain, so the haze colour, and hb below, must be
    // multiplied by it too.
    const double a = ctx.haze_colour * s.gain;
    const double dh = s.dehaze;
    if (dh > 0) {
      const double hb = read_edge_aware_base(ctx.haze, x, y, d0);
      // t is the share of light taken to come through the haze. Its minimum of 0.1 limits the
      // stretch to ten times: at full dehaze with hb at the haze colour, 0.05 is raised to 0.1.
      const double t = std::max(1 - 0.95 * dh * std::min(s.gain * hb / a, 1.0), 0.1);
      // Undoes a blend of the scene with the haze colour. The second operand stops dark pixels
      // from collapsing to black, since at full strength a value keeps at least half of itself.
      auto clear = [&](double v) { return std::max((v - a) / t + a, v * (1 - dh / 2)); };
      c = {clear(c.r), clear(c.g), clear(c.b)};
    } else {
      // Here dh is negative, so the weight is positive and moves the pixel at most 60% of the way
      // to the haze colour.
      auto add = [&](double v) { return v + (a - v) * (-0.6 * dh); };
      c = {add(c.r), add(c.g), add(c.b)};
    }
  }
  if (s.highlights != 0 || s.shadows != 0 || s.clarity != 0) {
    const double yc = lum(c.r, c.g, c.b);
    const double l = std::log2(std::max(yc, 0.0) + kLogFloor);
    double sigma = 0;
    if (s.highlights != 0 || s.shadows != 0) {
      // Brightness of the surroundings in stops from middle grey after exposure. Using the base
      // rather than the pixel moves a whole region together and keeps its local contrast.
      const double xb = read_edge_aware_base(ctx.tone, x, y, l0) + s.exposure + kStopsFromGrey;
      // The weight is 0 up to half a stop under grey and full from 2.5 stops over it. At xb 1 it
      // is a half, so a full setting shifts by 0.75 stops.
      if (s.highlights != 0) sigma = sigma + s.highlights * 1.5 * smoothstep(-0.5, 2.5, xb);
      if (s.shadows != 0) sigma = sigma + s.shadows * 1.8 * (1 - smoothstep(-5, 0, xb));
    }
    if (s.clarity != 0) {
      const double cb = read_edge_aware_base(ctx.clarity, x, y, l0);
      // Clarity is strongest at middle grey and fades to nothing 3.5 stops either side, which
      // spares deep shadows and bright highlights. It amplifies the gap between the pixel and its
      // base, with exposure added to the base so both are on the same footing.
      const double q = (l + kStopsFromGrey) / 3.5;
      sigma = sigma + std::max(1 - q * q, 0.0) * s.clarity * 0.7 * (l - (s.exposure + cb));
    }
    // Removes the floor that went in before the logarithm, so a sigma of 0 gives back the
    // luminance it started from.
    const double target = std::max(std::exp2(l + sigma) - kLogFloor, 0.0);
    scale_to_luminance(c, yc, target);
  }
  if (s.whites != 0 || s.blacks != 0 || s.contrast != 0 || s.brightness != 0 || s.gamma != 0) {
    const double z = lum(c.r, c.g, c.b);
    // The tone controls shape one encoded luminance, and the three channels are then scaled
    // together to match it, instead of each being bent separately.
    double v = oetf(std::max(z, 0.0));
    if (s.whites != 0) {
      // The squared weight leaves dark tones nearly alone. At full setting an encoded 1.0 becomes
      // 1.25, and the cap at 1.5 bounds the factor for very bright values.
      const double m = std::min(v, 1.5);
      v = v * (1 + 0.25 * s.whites * m * m);
    }
    // The fourth power confines the change to the darkest tones: at full setting it adds 0.1 at
    // black but just 0.00625 at 0.5.
    if (s.blacks != 0) v = std::max(v + 0.1 * s.blacks * std::pow(1 - std::min(v, 1.0), 4), 0.0);
    if (s.contrast > 0) {
      const double m = std::min(v, 1.0);
      double curve;
      // Two parabolas form an S curve that fixes 0, the pivot and 1. They meet at the pivot with
      // the same slope of 2, so there is no kink.
      if (m < kPivot) {
        const double k = m / kPivot;
        curve = kPivot * (k * k);
      } else {
        const double k = (1 - m) / kOneMinusPivot;
        curve = 1 - kOneMinusPivot * (k * k);
      }
      // Blends toward the curve by the setting. The excess over 1 is added back because the curve
      // itself was computed from a value capped at 1.
      v = v + s.contrast * (std::max(v - 1, 0.0) + curve - v);
    } else if (s.contrast < 0) {
      v = kPivot + (v - kPivot) * (1 + 0.45 * s.contrast);
    }
    if (s.brightness != 0) {
      const double u = std::clamp(v, 0.0, 1.0);
      // The bump is zero at black and white and largest in the middle, where a full setting lifts
      // 0.5 to 0.75.
      v = v + s.brightness * u * (1 - u);
    }
    // Positive settings give an exponent below 1 and so brighten: a full setting uses about 0.66.
    if (s.gamma != 0 && v > 0) v = std::pow(v, std::exp2(-0.6 * s.gamma));
    scale_to_luminance(c, z, eotf(std::max(v, 0.0)));
  }
  // Negative channels are cut here, but values over 1 stay until the final clamp, so later stages
  // can still bring them back into range.
  Rgb e{oetf(std::max(c.r, 0.0)), oetf(std::max(c.g, 0.0)), oetf(std::max(c.b, 0.0))};
  if (s.hue != 0) {
    const auto& a = s.hue_matrix;
    e = {a[0] * e.r + a[1] * e.g + a[2] * e.b, a[3] * e.r + a[4] * e.g + a[5] * e.b,
         a[6] * e.r + a[7] * e.g + a[8] * e.b};
  }
  if (s.saturation != 0 || s.vibrance != 0) {
    const double mx = std::max({e.r, e.g, e.b});
    const double mn = std::min({e.r, e.g, e.b});
    const double delta = mx - mn;
    // Near black the ratio would be unstable, so such pixels count as having no saturation.
    const double sv = mx > 0.000001 ? delta / mx : 0;
    double f = 1 + s.saturation;
    if (s.vibrance > 0) {
      double h = 0;
      if (delta > 0) {
        // Hue in degrees, chosen by the largest channel. Red is tested first, so it wins a tie.
        if (e.r == mx) h = 60 * (e.g - e.b) / delta;
        else if (e.g == mx) h = 60 * ((e.b - e.r) / delta + 2);
        else h = 60 * ((e.r - e.g) / delta + 4);
        if (h < 0) h += 360;
      }
      // Signed distance from hue 25 the short way round the circle. Hue 355 gives 870, then 150
      // after the remainder, then -30, which is divided by 18 for the bell curve below.
      const double dh = (std::fmod(h - 25 + 540, 360) - 180) / 18;
      const double skin = std::exp(-(dh * dh));
      // Muted colours gain more than vivid ones, and at hue 25 the boost drops to a quarter.
      f = f * (1 + s.vibrance * ((1 - sv) * (1 - sv)) * (1 - 0.75 * skin));
    } else if (s.vibrance < 0) {
      f = f * (1 + s.vibrance * (1 - sv / 2));
    }
    const double yl = lum(e.r, e.g, e.b);
    // Stretches the channels away from their luma or pulls them toward it. The luma itself is
    // unchanged, and a factor of 0 gives grey.
    e = {yl + (e.r - yl) * f, yl + (e.g - yl) * f, yl + (e.b - yl) * f};
  }
  if (s.sharpen != 0 || s.noise != 0) {
    // The difference between the source luminance and its blurred base, both encoded, so earlier
    // edits do not alter what counts as detail.
    const double dd = oetf(y0) - detail_base;
    const double dd2 = dd * dd;
    double k = 0;
    // Small differences are barely sharpened, which holds back flat-area noise. At a difference of
    // 0.02 the factor is half its limit, so a full setting gives 1.
    if (s.sharpen != 0) k = 2 * s.sharpen * dd2 / (dd2 + 0.0004);
    if (s.noise != 0) {
      const double sn = 0.004 + 0.03 * s.noise;
      // Takes away most of any difference well below sn and leaves strong ones almost untouched.
      // At full setting sn is 0.034, and a difference of that size is halved.
      k = k - s.noise * (sn * sn) / (dd2 + sn * sn);
    }
    e = {e.r + dd * k, e.g + dd * k, e.b + dd * k};
  }
  if (s.grain != 0) {
    const double n = grain_noise(ctx, x, y);
    const double yl = std::clamp(lum(e.r, e.g, e.b), 0.0, 1.0);
    // Grain is strongest at mid tones, up to 0.12 either way at full setting, and drops to a
    // quarter of that at black and white. The same amount goes to all three channels, so it adds
    // no colour.
    const double add = (3 * yl * (1 - yl) + 0.25) * s.grain * 0.12 * n;
    e = {e.r + add, e.g + add, e.b + add};
  }
  if (s.vignette != 0) {
    // Measures from pixel centres, so the effect is symmetric. Halving the sum of squares puts the
    // corners close to distance 1, whatever the aspect ratio.
    const double nx = 2 * (static_cast<double>(x) + 0.5) / static_cast<double>(ctx.width) - 1;
    const double ny = 2 * (static_cast<double>(y) + 0.5) / static_cast<double>(ctx.height) - 1;
    const double f = 0.85 * s.vignette * smoothstep(0.3, 1, std::sqrt((nx * nx + ny * ny) / 2));
    // A negative setting multiplies toward black, down to 0.15 of the value at the far corners. A
    // positive one moves each channel toward white instead.
    if (s.vignette < 0) e = {e.r * (1 + f), e.g * (1 + f), e.b * (1 + f)};
    else e = {e.r + (1 - e.r) * f, e.g + (1 - e.g) * f, e.b + (1 - e.b) * f};
  }
  write_out(part, out_index, sixteen, encode_code(std::clamp(e.r, 0.0, 1.0), ctx.max_value));
  write_out(part, out_index + 1, sixteen, encode_code(std::clamp(e.g, 0.0, 1.0), ctx.max_value));
  write_out(part, out_index + 2, sixteen, encode_code(std::clamp(e.b, 0.0, 1.0), ctx.max_value));
}

// The detail base of rows [b, e): p0 = oetf(Y0) blurred with the run's kernel, rounded to float.
std::vector<float> detail_block(const EditContext& ctx, std::size_t b, std::size_t e) {
  const std::size_t w = ctx.width;
  const std::size_t r = ctx.kernel.empty() ? 0 : ctx.kernel.size() / 2;
  // Takes r extra rows above and below the block, within the picture, so the vertical blur has
  // real neighbours and no seam shows between blocks.
  const std::size_t lo = b >= r ? b - r : 0;
  const std::size_t hi = std::min(ctx.height, e + r);
  std::vector<double> p0((hi - lo) * w);
  for (std::size_t y = lo; y < hi; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const Rgb c = lookup_pixel_table(*ctx.source, *ctx.table, y * w + x);
      p0[(y - lo) * w + x] = oetf(lum(c.r, c.g, c.b));
    }
  std::vector<float> out((e - b) * w);
  // Without a blur the base equals the pixel's own luminance apart from float rounding, so
  // sharpening and noise reduction have practically nothing to act on.
  if (r == 0) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(p0[(b - lo) * w + i]);
    return out;
  }
  // The blur runs along rows and then down columns, which needs two sums of 2r+1 terms per pixel
  // instead of a full square of them.
  std::vector<double> horizontal(p0.size());
  const auto ir = static_cast<std::ptrdiff_t>(r);
  const auto last_x = static_cast<std::ptrdiff_t>(w) - 1;
  for (std::size_t row = 0; row < hi - lo; ++row)
    for (std::size_t x = 0; x < w; ++x) {
      double sum = 0;
      for (std::ptrdiff_t i = -ir; i <= ir; ++i) {
        // Past the border the edge pixel is repeated, so the weights still add up to 1 there.
        const std::ptrdiff_t xx = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(x) + i, 0, last_x);
        sum += ctx.kernel[static_cast<std::size_t>(i + ir)] * p0[row * w + static_cast<std::size_t>(xx)];
      }
      horizontal[row * w + x] = sum;
    }
  const auto last_y = static_cast<std::ptrdiff_t>(ctx.height) - 1;
  for (std::size_t y = b; y < e; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double sum = 0;
      for (std::ptrdiff_t i = -ir; i <= ir; ++i) {
        // Clamps to the picture, not to the block. The result stays within the rows computed above
        // because they include the r extra ones.
        const std::ptrdiff_t yy = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(y) + i, 0, last_y);
        sum += ctx.kernel[static_cast<std::size_t>(i + ir)] * horizontal[(static_cast<std::size_t>(yy) - lo) * w + x];
      }
      out[(y - b) * w + x] = static_cast<float>(sum);
    }
  return out;
}

// The span starts at row start, so output offsets are relative to it, while source positions use
// the absolute row.
void adjust_edit_rows(const EditContext& ctx, std::span<std::uint8_t> part, std::size_t start, std::size_t count) {
  const std::size_t row_samples = ctx.width * ctx.out_bands;
  for (std::size_t b = start; b < start + count; b += kBlockRows) {
    // Stopping early leaves the remaining rows unwritten. The caller tests for cancellation again
    // and discards the picture.
    if (is_cancelled(*ctx.sink)) return;
    const std::size_t e = std::min(start + count, b + kBlockRows);
    std::vector<float> detail;
    if (ctx.need_detail) detail = detail_block(ctx, b, e);
    for (std::size_t y = b; y < e; ++y)
      for (std::size_t x = 0; x < ctx.width; ++x) {
        const double db = ctx.need_detail ? static_cast<double>(detail[(y - b) * ctx.width + x]) : 0.0;
        adjust_pixel(ctx, part, (y - start) * row_samples + x * ctx.out_bands, x, y, db);
      }
  }
}

}  // namespace

bool EditSettings::all_zero() const {
  return exposure == 0 && brightness == 0 && contrast == 0 && highlights == 0 && shadows == 0 && whites == 0 &&
         blacks == 0 && gamma == 0 && temperature == 0 && tint == 0 && saturation == 0 && vibrance == 0 &&
         hue == 0 && clarity == 0 && dehaze == 0 && sharpen == 0 && noise == 0 && grain == 0 && vignette == 0;
}

// A missing, null or non-finite value counts as 0, the neutral setting, and an out-of-range number
// is clamped, so exposure 9 becomes 5. A value of another type, such as a string, is an error.
Result<double> read_edit_setting(const nlohmann::json& settings, const EditSettingRow& row) {
  if (!settings.is_object()) return 0.0;
  auto it = settings.find(std::string(row.key));
  if (it == settings.end() || it->is_null()) return 0.0;
  if (!it->is_number()) return fail(fmt::format("The {} setting is not a number.", row.key));
  const double v = it->get<double>();
  if (!std::isfinite(v)) return 0.0;
  return std::clamp(v, row.minimum, row.maximum);
}

// Null settings are accepted and give an edit that changes nothing.
Result<EditSettings> parse_edit_settings(const nlohmann::json& settings) {
  if (!settings.is_null() && !settings.is_object()) return fail("The edit settings are not readable.");
  std::array<double, 19> v{};
  // The numbered reads below rely on the order of kEditSettingRows, so a row may not be moved or
  // inserted without changing them. Dividing brings most sliders to -1..1 or 0..1, while exposure
  // stays in stops and hue in degrees.
  for (std::size_t i = 0; i < kEditSettingRows.size(); ++i) {
    auto one = read_edit_setting(settings, kEditSettingRows[i]);
    if (!one) return one.take_error();
    v[i] = *one / kEditSettingRows[i].divisor;
  }
  EditSettings s;
  s.exposure = v[0];
  s.gain = std::exp2(s.exposure);
  s.brightness = v[1], s.contrast = v[2], s.highlights = v[3], s.shadows = v[4], s.whites = v[5];
  s.blacks = v[6], s.gamma = v[7], s.temperature = v[8], s.tint = v[9], s.saturation = v[10];
  s.vibrance = v[11], s.hue = v[12], s.clarity = v[13], s.dehaze = v[14], s.sharpen = v[15];
  s.noise = v[16], s.grain = v[17], s.vignette = v[18];

  const double red = std::exp2(0.3 * s.temperature);
  const double green = std::exp2(-0.3 * s.tint);
  const double blue = std::exp2(-0.3 * s.temperature);
  // Dividing by the weighted sum keeps the luminance of a grey pixel unchanged, so temperature and
  // tint shift colour without altering its brightness.
  const double k = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
  s.wb_red = red / k, s.wb_green = green / k, s.wb_blue = blue / k;

  const double theta = std::numbers::pi * s.hue / 180;
  const double co = std::cos(theta), si = std::sin(theta);
  // Each entry holds a constant, a cosine and a sine factor, in row order. At angle 0 they give
  // the identity matrix. At any angle each matrix row sums to 1, so greys stay grey.
  static constexpr double kHue[9][3] = {
      {0.213, +0.787, -0.213}, {0.715, -0.715, -0.715}, {0.072, -0.072, +0.928},
      {0.213, -0.213, +0.143}, {0.715, +0.285, +0.140}, {0.072, -0.072, -0.283},
      {0.213, -0.213, -0.787}, {0.715, -0.715, +0.715}, {0.072, +0.928, +0.072},
  };
  for (std::size_t i = 0; i < 9; ++i) s.hue_matrix[i] = kHue[i][0] + co * kHue[i][1] + si * kHue[i][2];
  return s;
}

// Cells are about an eighth of the radius wide, which keeps the filter cheap. A radius of 120 on a
// width of 4000 gives cells of 15, 267 columns and a radius of 8 cells. Rounding the counts up
// means the last cell may be partial but holds at least one pixel, so the later division by its
// count is defined.
EditGrid edit_grid_for(double radius, std::size_t width, std::size_t height) {
  EditGrid g;
  g.cell = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(radius / 8)));
  g.columns = (width + g.cell - 1) / g.cell;
  g.rows = (height + g.cell - 1) / g.cell;
  g.radius = std::max<std::size_t>(1, static_cast<std::size_t>(std::round(radius / static_cast<double>(g.cell))));
  return g;
}

// The vectors start at zero, and a grid without cells gets empty ones.
EditGridSums alloc_edit_buffers(const EditGrid& tone, const EditGrid& clarity, const EditGrid& haze) {
  auto zero = [](const EditGrid& g) {
    const std::size_t n = g.columns * g.rows;
    return GridSums{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  };
  return {zero(tone), zero(clarity), zero(haze)};
}

// Averages along rows, then along columns, using running sums so that the cost does not grow with
// the radius. At the borders the window shrinks and the divisor with it: 3, 6, 9 with radius 1
// give 4.5, 6 and 7.5.
std::vector<double> box_mean_grid(const std::vector<double>& values, std::size_t columns, std::size_t rows,
                                  std::size_t radius) {
  std::vector<double> across(values.size());
  std::vector<double> prefix(std::max(columns, rows) + 1);
  auto window = [&](std::size_t n, auto get, auto put) {
    prefix[0] = 0;
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + get(i);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t lo = i >= radius ? i - radius : 0;
      const std::size_t hi = std::min(n - 1, i + radius);
      put(i, (prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1));
    }
  };
  for (std::size_t r = 0; r < rows; ++r)
    window(
        columns, [&](std::size_t i) { return values[r * columns + i]; },
        [&](std::size_t i, double v) { across[r * columns + i] = v; });
  std::vector<double> out(values.size());
  for (std::size_t c = 0; c < columns; ++c)
    window(
        rows, [&](std::size_t j) { return across[j * columns + c]; },
        [&](std::size_t j, double v) { out[j * columns + c] = v; });
  return out;
}

// A guided filter with the picture as its own guide. Where the local variance is large against
// epsilon, a nears 1 and the base follows the pixel, which keeps edges. In flat areas a nears 0
// and the base is the local mean. A variance equal to epsilon gives a half.
EdgeAwareBase build_edge_aware_base(const GridSums& sums, const EditGrid& grid, double epsilon) {
  const std::size_t n = grid.columns * grid.rows;
  std::vector<double> mean(n), mean_sq(n);
  for (std::size_t i = 0; i < n; ++i) {
    mean[i] = sums.sum[i] / sums.count[i];
    mean_sq[i] = sums.sum_sq[i] / sums.count[i];
  }
  const auto m = box_mean_grid(mean, grid.columns, grid.rows, grid.radius);
  const auto m2 = box_mean_grid(mean_sq, grid.columns, grid.rows, grid.radius);
  std::vector<double> a(n), b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Rounding can make this difference slightly negative, which would give a negative a.
    const double var = std::max(m2[i] - m[i] * m[i], 0.0);
    a[i] = var / (var + epsilon);
    b[i] = m[i] - a[i] * m[i];
  }
  return {box_mean_grid(a, grid.columns, grid.rows, grid.radius), box_mean_grid(b, grid.columns, grid.rows, grid.radius),
          grid};
}

// Takes the brightest smoothed cell of the darkest-channel grid. Smoothing first keeps one small
// bright spot from deciding it, and the result never falls below 0.05.
double haze_colour_of(const GridSums& haze, const EditGrid& grid) {
  const std::size_t n = grid.columns * grid.rows;
  std::vector<double> mean(n);
  for (std::size_t i = 0; i < n; ++i) mean[i] = haze.sum[i] / haze.count[i];
  double colour = 0.05;
  for (double v : box_mean_grid(mean, grid.columns, grid.rows, grid.radius))
    if (!std::isnan(v) && v > colour) colour = v;
  return colour;
}

// Interpolates a and b between cell centres and applies them to the pixel's own value. With cells
// of 15, pixel 7 lies exactly on the centre of cell 0. Beyond the outermost centres both
// neighbours become the same cell. The grid must have cells, so callers test the matching setting
// first.
double read_edge_aware_base(const EdgeAwareBase& base, std::size_t x, std::size_t y, double input) {
  const EditGrid& g = base.grid;
  const double cell = static_cast<double>(g.cell);
  const double fx = (static_cast<double>(x) + 0.5) / cell - 0.5;
  const double fy = (static_cast<double>(y) + 0.5) / cell - 0.5;
  const double flx = std::floor(fx), fly = std::floor(fy);
  auto clamp_index = [](double v, std::size_t n) {
    if (v <= 0) return std::size_t{0};
    return std::min(static_cast<std::size_t>(v), n - 1);
  };
  const std::size_t x0 = clamp_index(flx, g.columns), x1 = clamp_index(flx + 1, g.columns);
  const std::size_t y0 = clamp_index(fly, g.rows), y1 = clamp_index(fly + 1, g.rows);
  const double wx = fx - flx, wy = fy - fly;
  auto bilinear = [&](const std::vector<double>& v) {
    return lerp(lerp(v[y0 * g.columns + x0], v[y0 * g.columns + x1], wx),
                lerp(v[y1 * g.columns + x0], v[y1 * g.columns + x1], wx), wy);
  };
  return static_cast<double>(static_cast<float>(bilinear(base.a) * input + bilinear(base.b)));
}

// Depends on nothing but the lattice position, so the grain is the same on each run and however
// the rows are divided. The unsigned products wrap by design, and changing a constant changes the
// pattern.
std::uint32_t edit_grain_hash(std::uint32_t i, std::uint32_t j) {
  std::uint32_t h = (i * 73856093u) ^ (j * 19349663u);
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// The context points at the arguments and at the local table, so it must not outlive this call.
// The source is left untouched, and the result is a new picture of the same size and bit depth.
Result<PixelImage> apply_edit_settings(const PixelImage& source, const EditSettings& settings, double scale,
                                       const ProgressSink& sink) {
  EditContext ctx;
  ctx.source = &source;
  ctx.s = &settings;
  ctx.scale = scale;
  ctx.width = source.width;
  ctx.height = source.height;
  ctx.sink = &sink;
  ctx.max_value = source.sixteen_bit ? 65535.0 : 255.0;
  ctx.all_zero = settings.all_zero();
  // Grey becomes three colour bands and alpha is kept, so 1 band gives 3 and 2 bands give 4.
  ctx.out_bands = source.bands == 2 || source.bands == 4 ? 4 : 3;
  const std::vector<double> table =
      build_srgb_to_linear_table(ctx.max_value, 0, static_cast<std::uint64_t>(ctx.max_value));
  ctx.table = &table;

  // The radii are fractions of the long side, so an edit covers the same share of a small picture
  // as of a large one.
  const double long_side = static_cast<double>(std::max(ctx.width, ctx.height));
  EditGrids grids{edit_grid_for(0.03 * long_side, ctx.width, ctx.height),
                  edit_grid_for(0.008 * long_side, ctx.width, ctx.height),
                  edit_grid_for(0.02 * long_side, ctx.width, ctx.height)};
  // Grids no setting reads are left empty: their bases would change no pixel.
  grids.need_tone = settings.highlights != 0 || settings.shadows != 0;
  grids.need_clarity = settings.clarity != 0;
  grids.need_haze = settings.dehaze != 0;
  auto only_needed = [](EditGrid g, bool needed) {
    if (!needed) g.columns = g.rows = 0;
    return g;
  };
  const EditGrids used{only_needed(grids.tone, grids.need_tone), only_needed(grids.clarity, grids.need_clarity),
                       only_needed(grids.haze, grids.need_haze), grids.need_tone, grids.need_clarity,
                       grids.need_haze};

  if (!ctx.all_zero && ctx.height > 0 && (used.need_tone || used.need_clarity || used.need_haze)) {
    // Each band returns its own sums, and they are added up here before any base is built, since a
    // base needs the totals of the whole picture.
    const std::size_t band = row_band_height(ctx.height, row_worker_count());
    std::vector<EditGridSums> parts = run_rows_collect<EditGridSums>(
        ctx.height, band, [&](std::size_t first, std::size_t end) {
          return accumulate_edit_grids(source, table, used, first, end);
        });
    EditGridSums total = alloc_edit_buffers(used.tone, used.clarity, used.haze);
    for (const EditGridSums& p : parts) {
      add_sums(total.tone, p.tone);
      add_sums(total.clarity, p.clarity);
      add_sums(total.haze, p.haze);
    }
    // Epsilon is compared with a variance in squared stops. Clarity's larger value smooths across
    // stronger edges than tone's does, while haze uses a small one because its values are linear.
    if (used.need_tone) ctx.tone = build_edge_aware_base(total.tone, used.tone, 0.25);
    if (used.need_clarity) ctx.clarity = build_edge_aware_base(total.clarity, used.clarity, 1.0);
    if (used.need_haze) {
      ctx.haze_colour = haze_colour_of(total.haze, used.haze);
      ctx.haze = build_edge_aware_base(total.haze, used.haze, 0.01);
    }
  }

  // The blur widens with the scale: scale 1 reaches 3 pixels each way, with 7 weights, and 0.25
  // reaches one. Below that the kernel stays empty and no blur is made.
  if (scale >= 0.25) {
    const auto r = static_cast<std::int64_t>(std::ceil(3 * scale));
    ctx.kernel = build_gaussian_kernel(scale, -r, r);
    double total = 0;
    for (double w : ctx.kernel) total += w;
    // Weights that sum to 1 leave flat areas equal to their blurred base, so they show no false
    // detail.
    for (double& w : ctx.kernel) w /= total;
  }
  ctx.need_detail = !ctx.all_zero && (settings.sharpen != 0 || settings.noise != 0);

  // The grid pass does not look at the cancel flag itself, so it is tested here before the longer
  // pass starts.
  if (is_cancelled(sink)) return fail(kCancelledText);
  sink.report(0.45f);

  PixelImage out;
  out.width = source.width;
  out.height = source.height;
  out.bands = ctx.out_bands;
  out.sixteen_bit = source.sixteen_bit;
  out.meta_block = source.meta_block;
  const std::size_t sample_bytes = source.sixteen_bit ? 2 : 1;
  out.pixels.assign(ctx.width * ctx.height * ctx.out_bands * sample_bytes, 0);
  // The row length is given in bytes and must match the buffer size above, so that each worker's
  // span begins on a whole row.
  run_rows_split<std::uint8_t>(ctx.height, out.pixels, ctx.width * ctx.out_bands * sample_bytes,
                               [&](std::span<std::uint8_t> part, std::size_t start, std::size_t count) {
                                 adjust_edit_rows(ctx, part, start, count);
                               });
  // Workers that saw a cancel returned with rows still zero, so the picture must not be handed
  // out.
  if (is_cancelled(sink)) return fail(kCancelledText);
  return out;
}

}  // namespace quorla
