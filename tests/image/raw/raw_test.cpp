// Camera RAW through LibRaw: DNG files written by the test developed to 16-bit sRGB pixels with the
// camera's white balance, monochrome files to one band, and LibRaw's own errors.
#include <gtest/gtest.h>

#include "dng_fixture.h"
#include "image/image_test_util.h"
#include "image/raw.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

std::uint32_t sample(const PixelImage& image, std::uint64_t x, std::uint64_t y, std::uint64_t band) {
  return read_sample(image, std::size_t((y * image.width + x) * image.bands + band));
}

TEST(CameraRaw, ColourMosaicIsDevelopedWithTheCameraBalance) {
  TestHome home;
  const auto dng = home.tmp() / "ramp.dng";
  DngSpec spec;
  write_dng(dng, spec);
  auto image = decode_raw_file(dng);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, spec.width);
  EXPECT_EQ(image->height, spec.height);
  EXPECT_EQ(image->bands, 3u);
  EXPECT_TRUE(image->sixteen_bit);
  // The grey the camera saw through its tinted balance comes out grey, brighter to the right.
  const std::uint64_t y = spec.height / 2;
  for (std::uint64_t x : {4u, 12u}) {
    const auto r = sample(*image, x, y, 0), g = sample(*image, x, y, 1), b = sample(*image, x, y, 2);
    EXPECT_NEAR(double(r), double(g), 0.02 * 65535) << x;
    EXPECT_NEAR(double(b), double(g), 0.02 * 65535) << x;
  }
  EXPECT_LT(sample(*image, 4, y, 1), sample(*image, 12, y, 1));

  auto handle = open_raw_file(dng);
  ASSERT_TRUE(handle);
  auto size = read_raw_output_size(*handle);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->first, spec.width);
  EXPECT_EQ(size->second, spec.height);
}

TEST(CameraRaw, MonochromeGivesOneBand) {
  TestHome home;
  const auto dng = home.tmp() / "mono.dng";
  DngSpec spec;
  spec.mono = true;
  write_dng(dng, spec);
  auto image = decode_raw_file(dng);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->bands, 1u);
  EXPECT_EQ(image->pixels.size(), std::size_t(spec.width) * spec.height * 2);
}

TEST(CameraRaw, LibRawErrorsCarryItsTextAndCode) {
  TestHome home;
  const auto junk = home.tmp() / "junk.nef";
  write_text(junk, std::string(4096, 'x'));
  auto image = decode_raw_file(junk);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), *format_libraw_error(-2));  // LIBRAW_FILE_UNSUPPORTED
  EXPECT_EQ(image.error().rfind("LibRaw: ", 0), 0u);
  EXPECT_NE(image.error().find("(-2)"), std::string::npos);
  EXPECT_FALSE(format_libraw_error(0));
  auto missing = decode_raw_file(home.tmp() / "none.dng");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("LibRaw: ", 0), 0u);
}

}  // namespace
}  // namespace quorla
