// Pixel images: the layout vips expects, the round trip through our writer and reader, and refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "image/image_test_util.h"
#include "image/pix.h"
#include "image/vfile.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Checks the pixel image type from both sides: files it writes are inspected with the vips command
// line, and files vips writes are read back through it. Samples are addressed by one running
// index, row by row with the bands of a pixel side by side, and stored in one or two bytes each.
// On disk a file is a 64-byte header, the pixels and then the metadata block, so the size and
// offset checks all come from that sum. The last test covers input the pixel reader turns down and
// a path the writer cannot create.
TEST(PixelImage, WrittenFilesHaveTheHeaderVipsExpects) {
  TestHome home;
  struct Case {
    std::uint64_t bands;
    bool sixteen;
    std::uint32_t interpretation;
    const char* vips_format;
    const char* vips_interpretation;
  };
  const Case cases[] = {{1, true, 26, "ushort", "grey16"},
                        {2, false, 1, "uchar", "b-w"},
                        {3, true, 25, "ushort", "rgb16"},
                        {4, false, 22, "uchar", "srgb"}};
  for (const auto& c : cases) {
    auto image = new_pixel_image(5, 3, c.bands, c.sixteen);
    // Row 2, column 4 of a 5 x 3 image is pixel 14, so with 3 bands this is sample 42. The value
    // 4000 fits 16 bits; an 8-bit image stores it as 255.
    write_sample(image, (2 * 5 + 4) * c.bands, 4000);  // the last pixel's first band
    auto path = home.tmp() / ("p" + std::to_string(c.bands) + (c.sixteen ? "w" : "b") + ".v");
    ASSERT_TRUE(write_vfile(path, image));
    auto info = read_vfile_info(path);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->interpretation, c.interpretation);
    EXPECT_EQ(info->band_format, c.sixteen ? 2u : 0u);
    auto bytes = read_bytes(path);
    // Bytes 16 to 19 hold the bits per sample, which must agree with the band format: 16 with
    // format 2, 8 with format 0.
    std::uint32_t bits;
    std::memcpy(&bits, bytes.data() + 16, 4);
    EXPECT_EQ(bits, c.sixteen ? 16u : 8u);
    EXPECT_EQ(std::string(bytes.end() - 131, bytes.end()), kEmptyVFileBlock);

    auto header = shell("vipsheader " + q(path));
    EXPECT_EQ(header.status, 0) << header.out;
    EXPECT_NE(header.out.find(c.vips_format), std::string::npos) << header.out;
    EXPECT_NE(header.out.find(c.vips_interpretation), std::string::npos) << header.out;
    // A zero exit status alone would not show that vips had complained about the header or the
    // block.
    EXPECT_EQ(header.out.find("WARNING"), std::string::npos) << header.out;
    auto point = shell("vips getpoint " + q(path) + " 4 2");
    // The point is printed as one value per band, so the text before the first space is band 0,
    // the one written above.
    EXPECT_EQ(point.out.substr(0, point.out.find(' ')), c.sixteen ? "4000" : "255");
  }
}

TEST(PixelImage, ReadsVipsPixelsAndKeepsTheBlockOnRewrite) {
  TestHome home;
  auto v = home.tmp() / "ramp.v";
  auto copy = home.tmp() / "copy.v";
  ASSERT_EQ(shell("vips identity " + q(v)).status, 0);  // 256 x 1, pixel x has the value x
  auto image = read_vfile_pixels(v);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 256u);
  ASSERT_EQ(image->bands, 1u);
  for (std::size_t x = 0; x < 256; ++x) ASSERT_EQ(read_sample(*image, x), x);
  ASSERT_TRUE(image->meta_block);

  // Values above the sample range are clamped, not wrapped: 300 becomes 255, where a plain cast
  // would give 44.
  write_sample(*image, 0, 300);
  EXPECT_EQ(read_sample(*image, 0), 255u);
  ASSERT_TRUE(write_vfile(copy, *image));
  auto again = read_vfile_pixels(copy);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixels, image->pixels);
  EXPECT_EQ(again->meta_block, image->meta_block);

  // The same clamp at 16 bits: 70000 becomes 65535, both bytes 0xFF, instead of wrapping to 4464.
  auto sixteen = new_pixel_image(1, 1, 1, true);
  write_sample(sixteen, 0, 70000);
  EXPECT_EQ(sixteen.pixels, (std::vector<std::uint8_t>{0xFF, 0xFF}));

  // With no pixels the block follows the header directly, and the file must still read back as a
  // valid image.
  auto empty = new_pixel_image(0, 0, 3, false);
  auto empty_path = home.tmp() / "empty.v";
  ASSERT_TRUE(write_vfile(empty_path, empty));
  EXPECT_EQ(read_bytes(empty_path).size(), 64u + 131u);
  auto empty_again = read_vfile_pixels(empty_path);
  ASSERT_TRUE(empty_again);
  EXPECT_TRUE(empty_again->pixels.empty());
  EXPECT_EQ(*empty_again->meta_block, kEmptyVFileBlock);
}

TEST(PixelImage, RefusesFormatsItCannotHold) {
  TestHome home;
  // Builds a 1 x 1 file. `sample` is the byte size of one sample and must suit `format`, so that
  // the block lies where the header puts it and the refusal comes from the format or the bands,
  // not from a missing block.
  auto make = [&](const char* name, std::uint32_t bands, std::uint32_t format, std::uint32_t sample) {
    std::vector<std::uint8_t> b(64, 0);
    std::uint32_t fields[] = {kVFileMagic, 1, 1, bands, 8, format, 0, 1};
    std::memcpy(b.data(), fields, sizeof fields);
    b.resize(64 + bands * sample, 0);
    b.insert(b.end(), kEmptyVFileBlock.begin(), kEmptyVFileBlock.end());
    write_bytes(home.tmp() / name, b);
    return home.tmp() / name;
  };
  // The third file breaks two rules, 7 bands and format 6, and the format is the one reported, so
  // it is checked before the bands.
  const std::pair<fs::path, const char*> cases[] = {
      {make("f1.v", 1, 1, 1), "Could not read an intermediate file.\nformat 1"},
      {make("b5.v", 5, 0, 1), "Could not read an intermediate file.\n5 bands"},
      {make("f6.v", 7, 6, 4), "Could not read an intermediate file.\nformat 6"},
  };
  for (const auto& [path, message] : cases) {
    auto image = read_vfile_pixels(path);
    ASSERT_FALSE(image) << path;
    EXPECT_EQ(image.error(), message);
  }

  // Cut inside the pixels: the block is looked for where the header says, so it is missing.
  auto whole = new_pixel_image(10, 10, 3, false);
  auto cut = home.tmp() / "cut.v";
  ASSERT_TRUE(write_vfile(cut, whole));
  // The header promises 300 pixel bytes, which puts the block at offset 364, but the file now ends
  // at 214.
  fs::resize_file(cut, 64 + 150);
  auto image = read_vfile_pixels(cut);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "Could not read an intermediate file.\n" + cut.string() + ": no metadata block");

  auto unwritable = write_vfile(home.tmp() / "no/such/folder.v", whole);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("Could not write an intermediate file.\n"));
}

}  // namespace
}  // namespace quorla
