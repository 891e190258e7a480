// The Compress tool's pieces: the settings reader, the PNG palette depths, the colour count test
// and the sixteen-piece sample (joined in-process, so a temp folder with a blank in its path works).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "image/job.h"
#include "image/pix.h"
#include "image/tools/compress.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

TEST(CompressSettingsReader, Table) {
  struct Case {
    json settings;
    // Size of the source in bytes, which matters for percent targets: 50 percent of 1001 gives
    // 500, the fraction dropped.
    std::uint64_t source;
    std::string error;  // empty: accepted
    // The values stand in the order has_target, target, has_max_side, max_side, strong.
    CompressSettings want;
  };
  const std::string forty(40, 'p');
  // Out-of-range numbers are pulled to a limit, not refused: 5 percent of 1000000 gives 100000, so
  // 10 percent is the floor; a size of 100 or none becomes 1024; max_side stays within 16 and
  // 65535. Wrong types are refused even where the value would go unused, as with mode none, but a
  // target that is not an object is ignored.
  const Case cases[] = {
      {nullptr, 0, "", {}},
      {{{"preset", "strong"}}, 0, "", {false, 0, false, 0, true}},
      {{{"preset", "balanced"}}, 0, "", {}},
      {{{"preset", "Strong"}}, 0, "Strong is not a Compress preset.", {}},
      {{{"preset", forty}}, 0, forty.substr(0, 30) + " is not a Compress preset.", {}},
      {{{"preset", 1}}, 0, "The preset setting is not text.", {}},
      {{{"target", {{"mode", "percent"}, {"value", 5}}}}, 1000000, "", {true, 100000, false, 0, false}},
      {{{"target", {{"mode", "percent"}, {"value", 50}}}}, 1001, "", {true, 500, false, 0, false}},
      {{{"target", {{"mode", "size"}, {"value", 100}}}}, 0, "", {true, 1024, false, 0, false}},
      {{{"target", {{"mode", "size"}}}}, 0, "", {true, 1024, false, 0, false}},
      {{{"target", {{"mode", "size"}, {"value", 2e6}}}}, 0, "", {true, 2000000, false, 0, false}},
      {{{"target", "size"}}, 0, "", {}},
      {{{"target", {{"mode", "none"}, {"value", "5"}}}}, 0, "The value setting is not a number.", {}},
      {{{"target", {{"mode", 3}}}}, 0, "The mode setting is not text.", {}},
      {{{"target", {{"mode", "bytes"}}}}, 0, "bytes is not a Compress target.", {}},
      {{{"max_side", 8}}, 0, "", {false, 0, true, 16, false}},
      {{{"max_side", 100000}}, 0, "", {false, 0, true, 65535, false}},
      {{{"max_side", 1280.7}}, 0, "", {false, 0, true, 1280, false}},
      {{{"max_side", nullptr}}, 0, "", {}},
      {{{"max_side", "300"}}, 0, "The max_side setting is not a number.", {}},
  };
  for (const auto& c : cases) {
    auto r = read_compress_settings(c.settings, c.source);
    // A row with an error text checks the message alone; its want is not read.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.settings.dump();
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.settings.dump() << r.error();
    EXPECT_EQ(r->has_target, c.want.has_target) << c.settings.dump();
    EXPECT_EQ(r->target, c.want.target) << c.settings.dump();
    EXPECT_EQ(r->has_max_side, c.want.has_max_side) << c.settings.dump();
    EXPECT_EQ(r->max_side, c.want.max_side) << c.settings.dump();
    EXPECT_EQ(r->strong, c.want.strong) << c.settings.dump();
  }
  // The pairs sit on both sides of each step: 8 bits from quality 50, 4 from 30, 2 from 15 and 1
  // below that.
  for (auto [q, depth] : {std::pair{100, "8"}, {50, "8"}, {49, "4"}, {30, "4"}, {29, "2"}, {15, "2"}, {14, "1"}, {0, "1"}})
    EXPECT_EQ(png_palette_depth(static_cast<std::uint8_t>(q)), depth) << q;
  // File types are looked up in lower case, so "JPG" has no entry.
  EXPECT_FALSE(compress_qualities("JPG"));
  EXPECT_EQ(compress_qualities("heic")->balanced, 80);
  EXPECT_EQ(compress_qualities("png")->strong, 60);
}

// Gives tests a job and a folder without the driver. The job's photo.jpg holds one letter, so
// creating a job must not depend on a readable picture; tests write their own .v files beside it.
class CompressFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A temp root with a blank in it: the sample must not pass paths through a blank-split argument.
    home_.set("TMPDIR", home_.root() / "tmp with blank");
    fs::create_directories(home_.root() / "tmp with blank");
    fs::create_directories(dir_);
    write_text(dir_ / "photo.jpg", "x");
    auto job = new_image_job(dir_ / "photo.jpg");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty job_.
    ASSERT_TRUE(job) << job.error();
    job_ = std::move(*job);
  }
  TestHome home_;
  // Built from home_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path dir_ = home_.root() / "photos";
  ImageJob job_;
};

TEST_F(CompressFiles, ColourCountStopsAt257AndReadsHighBytes) {
  const fs::path file = dir_ / "c.v";
  for (auto [colours, sixteen, want] : {std::tuple{256, false, true}, {257, false, false}, {256, true, true}}) {
    PixelImage image = new_pixel_image(colours, 2, 3, sixteen);
    for (int x = 0; x < colours; ++x) {
      const std::size_t at = static_cast<std::size_t>(x) * 3;
      // The first channel repeats after 256 columns and the second counts the repeats, so column
      // 256 is (0, 1) and not a second (0, 0). That makes exactly 257 colours in the refused case.
      // In 16 bits column 5 holds 0x0511 here and 0x0599 in the second row; counting low bytes
      // would give 512 colours instead of 256.
      write_sample(image, at, sixteen ? static_cast<std::uint32_t>((x % 256) << 8 | 0x11) : static_cast<std::uint32_t>(x % 256));
      write_sample(image, at + 1, static_cast<std::uint32_t>(x / 256));
      // The second row differs from the first only in the low bytes of 16-bit samples.
      write_sample(image, at + colours * 3, sixteen ? static_cast<std::uint32_t>((x % 256) << 8 | 0x99) : static_cast<std::uint32_t>(x % 256));
      write_sample(image, at + colours * 3 + 1, static_cast<std::uint32_t>(x / 256));
    }
    ASSERT_TRUE(write_vfile(file, image));
    EXPECT_EQ(has_at_most_256_colours(file), want) << colours << " " << sixteen;
  }
  // A file that cannot be read counts as having too many colours; no error is raised.
  EXPECT_FALSE(has_at_most_256_colours(dir_ / "missing.v"));
}

TEST_F(CompressFiles, SampleOfALargePhotoIsSixteenPiecesJoined) {
  // Each side is cut into four cells and a piece of 256 is centred in each. For 4000 a cell is
  // 1000 and the margin (1000 - 256) / 2 = 372; for 3000 it is 750 and 247, so the last piece
  // starts at 2250 + 247 = 2497.
  EXPECT_EQ(compress_sample_origin(0, 4000), 372u);
  EXPECT_EQ(compress_sample_origin(3, 4000), 3372u);
  EXPECT_EQ(compress_sample_origin(0, 3000), 247u);
  EXPECT_EQ(compress_sample_origin(3, 3000), 2497u);
  // Coordinates reach 3999, beyond 8 bits, hence ushort.
  make_fixture("vips xyz %d/xy.v 4000 3000 && vips cast %d/xy.v %d/big.v ushort", dir_, home_.tmp());
  auto sample = make_compress_sample(dir_ / "big.v", null_job_context(), job_, "Could not compress this file.");
  ASSERT_TRUE(sample) << sample.error();
  // Photo pixels over sample pixels: 12000000 / 1048576. The divisor is a power of two, so the
  // value is exact and can be compared with ==.
  EXPECT_EQ(sample->factor, 11.444091796875);
  EXPECT_EQ(vips_field(sample->path, "width"), "1024");
  EXPECT_EQ(vips_field(sample->path, "height"), "1024");
  // Piece (row 2, column 1) starts at x 1372, y 1747 of the photo: xyz holds the coordinates.
  EXPECT_EQ(vips_point(sample->path, 256 + 5, 512 + 7), fmt::format("{} {} ", 1372 + 5, 1747 + 7));
  EXPECT_EQ(vips_point(sample->path, 1023, 1023), fmt::format("{} {} ", 3372 + 255, 2497 + 255));

  // Both shapes have exactly 4000000 pixels and are still copied whole, with factor 1. The 1024 by
  // 3907 picture below has 4000768 and is sampled.
  for (auto [w, h] : {std::pair{2000, 2000}, {5000, 800}}) {
    make_fixture(fmt::format("vips black %d/s.v {} {}", w, h), dir_, home_.tmp());
    auto copied = make_compress_sample(dir_ / "s.v", null_job_context(), job_, "Could not estimate the size.");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->factor, 1.0);
    EXPECT_EQ(vips_field(copied->path, "width"), std::to_string(w));
  }
  make_fixture("vips black %d/t.v 1024 3907", dir_, home_.tmp());
  EXPECT_NE(make_compress_sample(dir_ / "t.v", null_job_context(), job_, "x")->factor, 1.0);
  auto missing = make_compress_sample(dir_ / "none.v", null_job_context(), job_, "Could not estimate the size.");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not estimate the size.\n")) << missing.error();
  // t.v exists by now, so the failure comes from the type and not from a missing input.
  EXPECT_EQ(encode_compressed_image(dir_ / "t.v", "gif", 50, dir_ / "o.gif", null_job_context(), job_).error(),
            "Could not compress this file.\nunknown type gif");
}

}  // namespace
}  // namespace quorla
