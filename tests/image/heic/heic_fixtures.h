// Pictures for the HEIC tests and the check that a written file decodes back to its source.
#pragma once

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/image_test_util.h"

namespace quorla::testing {

// A PNG of ffmpeg's test card (bars, gradients, text), cut to the size asked, in `dir`.
inline std::filesystem::path test_card(const std::filesystem::path& dir, std::uint32_t width, std::uint32_t height) {
  const auto big = dir / "card.png";
  if (!std::filesystem::exists(big)) {
    auto r = shell("ffmpeg -v error -f lavfi -i testsrc2=s=1100x700 -frames:v 1 -y " + q(big));
    EXPECT_EQ(r.status, 0) << r.out;
  }
  const auto png = dir / fmt::format("card-{}x{}.png", width, height);
  auto r = shell(fmt::format("vips extract_area {} {} 0 0 {} {}", q(big), q(png), width, height));
  EXPECT_EQ(r.status, 0) << r.out;
  return png;
}

// Decodes `heic` with libheif's heif-convert, checks its size, and gives the mean absolute difference
// per sample against `png`.
inline double decoded_error(const std::filesystem::path& heic, const std::filesystem::path& png, std::uint32_t width,
                            std::uint32_t height, const std::filesystem::path& scratch) {
  const auto decoded = scratch / (heic.stem().string() + "-decoded.png");
  auto r = shell("heif-convert " + q(heic) + " " + q(decoded));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(vips_field(decoded, "width"), std::to_string(width));
  EXPECT_EQ(vips_field(decoded, "height"), std::to_string(height));
  const auto diff = scratch / "diff.v", abs = scratch / "abs.v";
  shell("vips subtract " + q(decoded) + " " + q(png) + " " + q(diff));
  shell("vips abs " + q(diff) + " " + q(abs));
  auto avg = shell("vips avg " + q(abs), true);
  return avg.status == 0 && !avg.out.empty() ? std::stod(avg.out) : 1e9;
}

}  // namespace quorla::testing
