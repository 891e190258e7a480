// The colour guided filter of the cut-out refinement: for one input plane, the four coefficient
// planes aR, aG, aB and b such that aR*R + aG*G + aB*B + b follows the input inside each window
// while its edges follow the colour picture's. The 3 x 3 system is solved per pixel in closed form.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/cutout/plane_arena.h"

namespace quorla {

struct GuidePlanes {
  std::vector<float> red, green, blue;  // W' x H' each, colour between 0 and 1
  std::uint64_t width = 0, height = 0;
};

struct GuidedCoefficients {
  std::vector<float> a_red, a_green, a_blue, b;
};

// Seventeen box means of radius `radius`; `input` holds W' x H' values.
GuidedCoefficients guided_filter_coefficients(const GuidePlanes& guide, std::span<const float> input,
                                              std::uint64_t radius);

// The same in working planes of `arena` (of W' x H' floats): the thirteen means of the guide and
// input in one sweep, the coefficients solved as each pixel's means come out, then the four
// coefficient means in a second sweep.
struct GuideView {
  const float* red = nullptr;
  const float* green = nullptr;
  const float* blue = nullptr;
  std::uint64_t width = 0, height = 0;
};
struct CoefficientPlanes {
  Plane a_red, a_green, a_blue, b;
};
CoefficientPlanes guided_filter_coefficients(const GuideView& guide, std::span<const float> input,
                                             std::uint64_t radius, PlaneArena& arena);

}  // namespace quorla
