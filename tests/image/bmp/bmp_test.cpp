// The BMP writer: exact bytes of small pictures, row padding and order checked by ffmpeg's own BMP
// reader, the refused inputs and the size limits.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "image/bmp.h"
#include "image/image_test_util.h"
#include "image/pix.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// A picture whose every pixel tells its place: R = x, G = y, B = 200.
PixelImage numbered(std::uint64_t w, std::uint64_t h) {
  PixelImage image = new_pixel_image(w, h, 3, false);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::size_t i = (y * w + x) * 3;
      image.pixels[i] = std::uint8_t(x);
      image.pixels[i + 1] = std::uint8_t(y);
      image.pixels[i + 2] = 200;
    }
  return image;
}

TEST(BmpWriter, OneRedPixelIsTheExact58Bytes) {
  TestHome home;
  PixelImage red = new_pixel_image(1, 1, 3, false);
  red.pixels = {255, 0, 0};
  ASSERT_TRUE(write_vfile(home.tmp() / "red.v", red));
  ASSERT_TRUE(write_bmp_file(home.tmp() / "red.v", home.tmp() / "red.bmp"));
  const std::vector<std::uint8_t> expected = {
      'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                          // file header
      40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0,  // size, planes, bits, compression
      0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,               // 2835 ppm, colours
      0, 0, 255, 0};                                                             // blue, green, red, padding
  EXPECT_EQ(read_bytes(home.tmp() / "red.bmp"), expected);
}

TEST(BmpWriter, RowsArePaddedAndStoredBottomUp) {
  TestHome home;
  for (std::uint64_t width : {3u, 4u, 5u}) {
    SCOPED_TRACE(width);
    const std::uint64_t height = 2;
    const auto v = home.tmp() / "in.v";
    const auto bmp = home.tmp() / "out.bmp";
    ASSERT_TRUE(write_vfile(v, numbered(width, height)));
    ASSERT_TRUE(write_bmp_file(v, bmp));
    const auto bytes = read_bytes(bmp);
    const std::uint64_t row = (width * 3 + 3) / 4 * 4;
    ASSERT_EQ(bytes.size(), 54 + row * height);
    // The first stored row is the bottom one (y = 1); its padding bytes are zero.
    EXPECT_EQ(bytes[54], 200);
    EXPECT_EQ(bytes[55], 1);
    EXPECT_EQ(bytes[56], 0);
    for (std::uint64_t p = width * 3; p < row; ++p) EXPECT_EQ(bytes[54 + p], 0);
    // The top-left pixel is the first pixel of the last row.
    EXPECT_EQ(bytes[54 + row], 200);
    EXPECT_EQ(bytes[54 + row + 1], 0);
    EXPECT_EQ(bytes[54 + row + 2], 0);

    // ffmpeg reads the file back to the same pixels.
    auto r = shell("ffmpeg -v error -i " + q(bmp) + " -f rawvideo -pix_fmt rgb24 -", true);
    std::vector<std::uint8_t> decoded(r.out.begin(), r.out.end());
    EXPECT_EQ(decoded, numbered(width, height).pixels);
  }
}

TEST(BmpWriter, RefusesWhatIsNotEightBitRgb) {
  TestHome home;
  struct Case {
    PixelImage image;
    const char* detail;
  };
  const Case cases[] = {
      {new_pixel_image(2, 2, 4, false), "expected 8-bit RGB, got format 0 bands 4"},
      {new_pixel_image(2, 2, 1, false), "expected 8-bit RGB, got format 0 bands 1"},
      {new_pixel_image(2, 2, 3, true), "expected 8-bit RGB, got format 2 bands 3"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_vfile(home.tmp() / "x.v", c.image));
    auto st = write_bmp_file(home.tmp() / "x.v", home.tmp() / "x.bmp");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), std::string("Could not make the BMP file.\n") + c.detail);
  }
  auto missing = write_bmp_file(home.tmp() / "none.v", home.tmp() / "x.bmp");
  EXPECT_FALSE(missing);
  EXPECT_EQ(message_headline(missing.error()), "Could not read an intermediate file.");
  ASSERT_TRUE(write_vfile(home.tmp() / "ok.v", numbered(2, 2)));
  auto unwritable = write_bmp_file(home.tmp() / "ok.v", home.tmp() / "no-such-folder" / "x.bmp");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(message_headline(unwritable.error()), "Could not make the BMP file.");
}

TEST(BmpWriter, SizeLimits) {
  const std::string too_large = "This image is too large for a BMP file.";
  struct Case {
    std::uint64_t width, height;
    bool fits;
  };
  const Case cases[] = {
      {30000, 30000, true},   // 2,700,000,000 bytes of pixels
      {40000, 40000, false},  // 4,800,000,000 bytes
      {0, 1, false},
      {1, 0, false},
      {1ull << 31, 1, false},
      {1, 1073741810, true},   // 4,294,967,294 bytes in all
      {1, 1073741811, false},  // 4,294,967,298: past the 32-bit size field
  };
  for (const auto& c : cases) {
    auto header = make_bmp_header(c.width, c.height);
    EXPECT_EQ(bool(header), c.fits) << c.width << "x" << c.height;
    if (!header) {
      EXPECT_EQ(header.error(), too_large);
    }
  }
  auto h = *make_bmp_header(30000, 30000);
  EXPECT_EQ(h[2] | h[3] << 8 | h[4] << 16 | std::uint32_t(h[5]) << 24, 2700000054u);
  EXPECT_EQ(h[34] | h[35] << 8 | h[36] << 16 | std::uint32_t(h[37]) << 24, 2700000000u);
}

TEST(BmpWriter, TooLargeIntermediateIsRefusedBeforeAnythingIsWritten) {
  // A 40000 x 40000 intermediate as a sparse file: its pixels take no disk space.
  TestHome home;
  const auto v = home.tmp() / "huge.v";
  std::vector<std::uint8_t> head(64, 0);
  const std::uint32_t fields[] = {0x08F2A6B6, 40000, 40000, 3, 8, 0, 0, 22};
  std::memcpy(head.data(), fields, sizeof fields);
  write_bytes(v, head);
  const std::uint64_t pixels = 40000ull * 40000 * 3;
  fs::resize_file(v, 64 + pixels);
  {
    std::ofstream block(v, std::ios::binary | std::ios::app);
    block << "<?xml version=\"1.0\"?>\n<root/>\n";
  }
  auto st = write_bmp_file(v, home.tmp() / "huge.bmp");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "This image is too large for a BMP file.");
  EXPECT_FALSE(fs::exists(home.tmp() / "huge.bmp"));
}

}  // namespace
}  // namespace quorla
