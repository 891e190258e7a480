// The guided filter's coefficients: means and moments boxed, the adjugate per pixel, the
// coefficients boxed again.
#include "image/cutout/guided_filter.h"

#include <array>
#include <cmath>

#include "image/cutout/float_planes.h"

namespace quorla {
namespace {

// Fits, around each pixel, a linear model that predicts the input from the guide's three colours,
// then averages neighbouring fits. Control passes through two box_means sweeps: the first yields
// thirteen window means per pixel, which solve turns at once into raw coefficients; the second
// smooths those raw planes into the result. Planes and ring buffers come from one arena, whose
// planes must hold the guide's width times height. The overload on vectors wraps this with an
// arena of its own.
constexpr float kEpsilon = 0.0002f;
// In exact arithmetic the determinant cannot fall below epsilon cubed, 0.0002^3 = 8e-12, far above
// this guard. It therefore catches rounding trouble and NaN, not ordinary flat areas; the slopes
// then stay 0.
constexpr double kDeterminantGuard = 1e-18;

struct Coefficient {
  float aR, aG, aB, b;
};

// One pixel's coefficients from its means (single precision) and the adjugate (double).
inline Coefficient solve(float mR, float mG, float mB, float mp, float mRp, float mGp, float mBp, float mRR,
                         float mRG, float mRB, float mGG, float mGB, float mBB) {
  // Epsilon goes on the diagonal only. In a window of one flat colour the variances and
  // covariances are 0, so the slopes come out 0 and b = mp; without epsilon the system would be
  // singular there.
  const float vRR = mRR - mR * mR + kEpsilon;
  const float vGG = mGG - mG * mG + kEpsilon;
  const float vBB = mBB - mB * mB + kEpsilon;
  const float cRG = mRG - mR * mG;
  const float cRB = mRB - mR * mB;
  const float cGB = mGB - mG * mB;
  const float cRp = mRp - mR * mp;
  const float cGp = mGp - mG * mp;
  const float cBp = mBp - mB * mp;
  // The cofactors subtract products of similar size, so the entries are widened to double first.
  // The matrix is symmetric, so six cofactors stand for all nine.
  const double dRR = vRR, dGG = vGG, dBB = vBB, dRG = cRG, dRB = cRB, dGB = cGB;
  const double iRR = dGG * dBB - dGB * dGB;
  const double iRG = dGB * dRB - dRG * dBB;
  const double iRB = dRG * dGB - dGG * dRB;
  const double iGG = dRR * dBB - dRB * dRB;
  const double iGB = dRB * dRG - dRR * dGB;
  const double iBB = dRR * dGG - dRG * dRG;
  const double det = dRR * iRR + dRG * iRG + dRB * iRB;
  float aR = 0, aG = 0, aB = 0;
  if (std::fabs(det) > kDeterminantGuard) {
    const double pR = cRp, pG = cGp, pB = cBp;
    aR = static_cast<float>((iRR * pR + iRG * pG + iRB * pB) / det);
    aG = static_cast<float>((iRG * pR + iGG * pG + iGB * pB) / det);
    aB = static_cast<float>((iRB * pR + iGB * pG + iBB * pB) / det);
  }
  // This b makes the fit pass through the window's means: putting in mR, mG and mB gives back mp,
  // whatever the slopes.
  return {aR, aG, aB, mp - aR * mR - aG * mG - aB * mB};
}

}  // namespace

CoefficientPlanes guided_filter_coefficients(const GuideView& guide, std::span<const float> input,
                                             std::uint64_t radius, PlaneArena& arena) {
  const std::size_t w = guide.width, h = guide.height;
  const float* R = guide.red;
  const float* G = guide.green;
  const float* B = guide.blue;
  const float* p = input.data();
  CoefficientPlanes raw{arena.take(), arena.take(), arena.take(), arena.take()};
  {
    PlanePieces scratch(arena);
    std::array<float*, 13> rows{};
    // One ring per input, not a full plane: with h = 1000 and radius 60 a ring has 250 + 121 = 371
    // rows.
    for (float*& ring : rows) ring = scratch.take(box_scratch_size(w, h, radius));
    // Means of R, G, B, p; of R*p, G*p, B*p; of RR, RG, RB, GG, GB, BB (each product in single precision).
    const auto value = [&](auto k, std::size_t i) -> float {
      constexpr std::size_t K = decltype(k)::value;
      if constexpr (K == 0) return R[i];
      else if constexpr (K == 1) return G[i];
      else if constexpr (K == 2) return B[i];
      else if constexpr (K == 3) return p[i];
      else if constexpr (K == 4) return R[i] * p[i];
      else if constexpr (K == 5) return G[i] * p[i];
      else if constexpr (K == 6) return B[i] * p[i];
      else if constexpr (K == 7) return R[i] * R[i];
      else if constexpr (K == 8) return R[i] * G[i];
      else if constexpr (K == 9) return R[i] * B[i];
      else if constexpr (K == 10) return G[i] * G[i];
      else if constexpr (K == 11) return G[i] * B[i];
      else return B[i] * B[i];
    };
    // The means lie input by input, n apiece, so the mean of R*p for column start + j is m[4 * n +
    // j]. The callback runs on several workers, each writing its own pixels.
    box_means<13>(w, h, radius, value, rows, [&](std::size_t y, std::size_t start, std::size_t n, const float* m) {
      for (std::size_t j = 0; j < n; ++j) {
        const Coefficient c = solve(m[j], m[n + j], m[2 * n + j], m[3 * n + j], m[4 * n + j], m[5 * n + j],
                                    m[6 * n + j], m[7 * n + j], m[8 * n + j], m[9 * n + j], m[10 * n + j],
                                    m[11 * n + j], m[12 * n + j]);
        const std::size_t i = y * w + start + j;
        raw.a_red[i] = c.aR;
        raw.a_green[i] = c.aG;
        raw.a_blue[i] = c.aB;
        raw.b[i] = c.b;
      }
    });
  }
  CoefficientPlanes result{arena.take(), arena.take(), arena.take(), arena.take()};
  PlanePieces scratch(arena);
  std::array<float*, 4> rows{};
  for (float*& ring : rows) ring = scratch.take(box_scratch_size(w, h, radius));
  const std::array<const float*, 4> from{raw.a_red.data(), raw.a_green.data(), raw.a_blue.data(), raw.b.data()};
  const std::array<float*, 4> to{result.a_red.data(), result.a_green.data(), result.a_blue.data(), result.b.data()};
  // A pixel lies in many windows, each with its own fit; this second mean blends those fits.
  box_means<4>(
      w, h, radius, [&](auto k, std::size_t i) { return from[k][i]; }, rows,
      [&](std::size_t y, std::size_t start, std::size_t n, const float* m) {
        for (std::size_t k = 0; k < 4; ++k) std::copy_n(m + k * n, n, to[k] + y * w + start);
      });
  return result;
}

GuidedCoefficients guided_filter_coefficients(const GuidePlanes& guide, std::span<const float> p, std::uint64_t r) {
  const std::size_t n = guide.width * guide.height;
  PlaneArena arena(n);
  const CoefficientPlanes c =
      guided_filter_coefficients(GuideView{guide.red.data(), guide.green.data(), guide.blue.data(), guide.width,
                                           guide.height},
                                 p, r, arena);
  // Copied into vectors because the arena ends with this call.
  const auto copy = [](const Plane& plane) { return std::vector<float>(plane.data(), plane.data() + plane.size()); };
  return {copy(c.a_red), copy(c.a_green), copy(c.a_blue), copy(c.b)};
}

}  // namespace quorla
