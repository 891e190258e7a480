// The guided filter's coefficients: means and moments boxed, the adjugate per pixel, the
// coefficients boxed again.
#include "image/cutout/guided_filter.h"

#include <cmath>

#include "image/cutout/float_planes.h"
#include "image/pixels/row_workers.h"

namespace quorla {
namespace {

constexpr float kEpsilon = 0.0002f;
constexpr double kDeterminantGuard = 1e-18;

std::vector<float> product(std::span<const float> a, std::span<const float> b) {
  std::vector<float> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * b[i];
  return out;
}

}  // namespace

GuidedCoefficients guided_filter_coefficients(const GuidePlanes& guide, std::span<const float> p, std::uint64_t r) {
  const std::uint64_t w = guide.width, h = guide.height;
  auto box = [&](std::span<const float> plane) { return filter_float_plane(plane, w, h, r); };
  const std::vector<float>& R = guide.red;
  const std::vector<float>& G = guide.green;
  const std::vector<float>& B = guide.blue;
  const auto mR = box(R), mG = box(G), mB = box(B), mp = box(p);
  const auto mRp = box(product(R, p)), mGp = box(product(G, p)), mBp = box(product(B, p));
  const auto mRR = box(product(R, R)), mRG = box(product(R, G)), mRB = box(product(R, B));
  const auto mGG = box(product(G, G)), mGB = box(product(G, B)), mBB = box(product(B, B));

  const std::size_t n = w * h;
  GuidedCoefficients raw{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  run_rows_range(h, [&](std::size_t start, std::size_t end) {
    for (std::size_t i = start * w; i < end * w; ++i) {
      const float vRR = mRR[i] - mR[i] * mR[i] + kEpsilon;
      const float vGG = mGG[i] - mG[i] * mG[i] + kEpsilon;
      const float vBB = mBB[i] - mB[i] * mB[i] + kEpsilon;
      const float cRG = mRG[i] - mR[i] * mG[i];
      const float cRB = mRB[i] - mR[i] * mB[i];
      const float cGB = mGB[i] - mG[i] * mB[i];
      const float cRp = mRp[i] - mR[i] * mp[i];
      const float cGp = mGp[i] - mG[i] * mp[i];
      const float cBp = mBp[i] - mB[i] * mp[i];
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
      raw.a_red[i] = aR;
      raw.a_green[i] = aG;
      raw.a_blue[i] = aB;
      raw.b[i] = mp[i] - aR * mR[i] - aG * mG[i] - aB * mB[i];
    }
  });
  return {box(raw.a_red), box(raw.a_green), box(raw.a_blue), box(raw.b)};
}

}  // namespace quorla
